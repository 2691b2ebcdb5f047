#include <windows.h>
// After windows.h:
#include <sddl.h>

#include <array>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "cli/BackupFile.h"
#include "cli/BackupFileSystem.h"
#include "common/SystemText.h"
#include "common/Text.h"

// Backup files on Windows: read from disk files only (never a device such as NUL or COM3, nor a
// pipe), written to a temporary file beside the target that is then moved over it.

namespace Cli {

namespace fs = std::filesystem;

namespace {

// Temporary names tried before giving up: each is random, so a clash is already rare.
constexpr int kNameAttempts = 100;

struct HandleCloser {
  void operator()(HANDLE handle) const noexcept { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

Handle owned(HANDLE handle) {
  return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

std::string shown(const fs::path& path) {
  return Text::escapeControl(SystemText::utf8FromPath(path));
}

std::string errorText(DWORD error) {
  return SystemText::errorText(static_cast<int>(error));
}

[[noreturn]] void systemFailure(const std::string& what, const fs::path& file, DWORD error) {
  throw std::runtime_error(what + " " + shown(file) + ": " + errorText(error));
}

// The name the system's functions take, also beyond 260 characters.
std::wstring systemName(const fs::path& path) {
  return SystemText::longPathForm(path).native();
}

const char* kindOfHandle(HANDLE handle) {
  switch (::GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      return "a character device";
    case FILE_TYPE_PIPE:
      return "a named pipe";
    default:
      return "not a regular file";
  }
}

fs::path folderOf(const fs::path& file) {
  return file.has_parent_path() ? file.parent_path() : fs::path(L".");
}

bool isFolder(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(systemName(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The path a symbolic link or junction leads to, in the form "\\?\C:\...".
std::optional<fs::path> finalPath(HANDLE handle) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::nullopt;
    if (length < name.size()) {
      name.resize(length);
      return fs::path(name);
    }
    name.resize(length);
  }
}

struct LocalFreer {
  void operator()(void* memory) const noexcept { ::LocalFree(memory); }
};

// The string form of the SID of the user this process runs as ("S-1-5-21-...").
std::optional<std::wstring> currentUserSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::nullopt;
  const Handle closer(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, user.data(), size, &size))
    return std::nullopt;
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text))
    return std::nullopt;
  const std::unique_ptr<void, LocalFreer> freed(text);
  return std::wstring(text);
}

// The description of a file that only the user this process runs as may open (as a file with
// mode 0600 elsewhere), or none where the system cannot make it (the file then takes the
// folder's permissions).
std::unique_ptr<void, LocalFreer> ownerOnlySecurity() {
  const auto user = currentUserSid();
  if (!user) return nullptr;
  // A protected access list (nothing inherited from the folder) with one entry: full access.
  const std::wstring text = L"D:P(A;;FA;;;" + *user + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
    return nullptr;
  return std::unique_ptr<void, LocalFreer>(descriptor);
}

// Removes a temporary file of ours; also where something made it read-only.
void removeTemporary(const fs::path& file) {
  const std::wstring name = systemName(file);
  if (::DeleteFileW(name.c_str())) return;
  ::SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileW(name.c_str());
}

struct Temporary {
  Handle handle;
  fs::path path;
};

// A new file beside `file` named ".NAME.NNNNNN", opened for writing; on failure the handle is
// empty and the system's error is returned in `error`. `flags`: FILE_FLAG_DELETE_ON_CLOSE for a
// file that must not outlive its handle.
Temporary createTemporary(const fs::path& file, DWORD flags, PSECURITY_DESCRIPTOR security,
                          DWORD& error) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, security, FALSE};
  std::random_device random;
  const fs::path folder = folderOf(file);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::wstring digits = std::to_wstring(random() % 1000000);
    digits.insert(0, 6 - digits.size(), L'0');
    fs::path name = folder / (L"." + file.filename().native() + L"." + digits);
    Handle handle = owned(::CreateFileW(systemName(name).c_str(), GENERIC_WRITE | DELETE, 0,
                                        security ? &attributes : nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL | flags, nullptr));
    if (handle) return {std::move(handle), std::move(name)};
    error = ::GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  return {};
}

void writeAll(HANDLE handle, const std::string& text, const fs::path& file) {
  constexpr std::size_t kLargestWrite = std::size_t{1} << 30;
  for (std::size_t written = 0; written < text.size();) {
    const DWORD chunk = static_cast<DWORD>(std::min(text.size() - written, kLargestWrite));
    DWORD done = 0;
    if (!::WriteFile(handle, text.data() + written, chunk, &done, nullptr))
      systemFailure("Cannot write", file, ::GetLastError());
    written += done;
  }
}

}  // namespace

std::string detail::readBackupBytes(const fs::path& file) {
  const std::string name = shown(file);
  const auto refuseKind = [&](const char* kind) {
    throw std::runtime_error("The backup file " + name + " is " + kind +
                             ", not a backup file; give the file that `kvs-scan backup` wrote.");
  };
  const auto refuseSize = [&] {
    throw std::runtime_error("The backup file " + name +
                             " is larger than 16 MiB: not a backup file of kvs-scan.");
  };
  // Refused by the name alone: opening a serial port may change its modem lines.
  if (SystemText::isDeviceName(file)) refuseKind("a device");
  const std::wstring path = systemName(file);
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    systemFailure("Cannot read the backup file", file, ::GetLastError());
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) refuseKind("a folder");
  const Handle handle = owned(::CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!handle) systemFailure("Cannot read the backup file", file, ::GetLastError());
  if (::GetFileType(handle.get()) != FILE_TYPE_DISK) refuseKind(kindOfHandle(handle.get()));
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle.get(), &size))
    systemFailure("Cannot read the backup file", file, ::GetLastError());
  if (static_cast<std::uint64_t>(size.QuadPart) > kMaxBackupFileBytes) refuseSize();
  std::string bytes;
  std::array<char, 65536> chunk{};
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(handle.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr))
      systemFailure("Cannot read the backup file", file, ::GetLastError());
    if (got == 0) break;
    bytes.append(chunk.data(), got);
    if (bytes.size() > kMaxBackupFileBytes) refuseSize();
  }
  return bytes;
}

// ---- output ------------------------------------------------------------------------------------

BackupTarget::BackupTarget(const fs::path& out) : given_(out), file_(out) {
  const auto refuse = [&](const std::string& why) {
    throw std::runtime_error("Cannot write the backup to " + shown(out) + ": " + why);
  };
  const auto refuseKind = [&](const char* kind) {
    refuse(std::string("it is ") + kind + "; give the name of a regular file or a new one.");
  };
  if (out.empty() || !out.has_filename()) refuse("give the name of a file.");
  // "NUL", "COM3.json", "\\.\pipe\x": devices in every folder, refused before anything opens.
  if (SystemText::isDeviceName(out)) refuseKind("a device");
  const std::wstring name = systemName(out);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_PATH_NOT_FOUND)
      refuse("the folder " + shown(folderOf(out)) + " does not exist.");
    if (error != ERROR_FILE_NOT_FOUND) refuse(errorText(error) + ".");
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    refuseKind("a folder");
  } else {
    // It exists: a file on a disk, reached through any symbolic links, is replaced.
    const Handle handle =
        owned(::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) {
      const DWORD error = ::GetLastError();
      if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        refuse("cannot follow the symbolic link " + shown(out) + " (" + errorText(error) + ").");
      refuse(errorText(error) + ".");
    }
    if (::GetFileType(handle.get()) != FILE_TYPE_DISK) refuseKind(kindOfHandle(handle.get()));
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      const auto target = finalPath(handle.get());
      if (!target) refuse("cannot follow the symbolic link " + shown(out) + ".");
      file_ = *target;
    }
  }
  const fs::path folder = folderOf(file_);
  if (!isFolder(folder)) refuse("the folder " + shown(folder) + " does not exist.");
  // Try it: a folder the backup cannot be written into must show before the sensor is read.
  DWORD error = 0;
  const Temporary probe = createTemporary(file_, FILE_FLAG_DELETE_ON_CLOSE, nullptr, error);
  if (!probe.handle) {
    refuse("the folder " + shown(folder) + " is not writable (" + errorText(error) +
           "); choose another folder.");
  }
}

void BackupTarget::write(const std::string& text) const {
  // The target may have changed since the check: check again.
  const BackupTarget now(given_);
  const fs::path& file = now.file_;
  const auto security = ownerOnlySecurity();
  DWORD error = 0;
  Temporary temporary = createTemporary(file, 0, security.get(), error);
  if (!temporary.handle) systemFailure("Cannot create a temporary file in", folderOf(file), error);
  try {
    writeAll(temporary.handle.get(), text, file);
    if (!::FlushFileBuffers(temporary.handle.get()))
      systemFailure("Cannot flush", temporary.path, ::GetLastError());
    temporary.handle.reset();
    if (!::MoveFileExW(systemName(temporary.path).c_str(), systemName(file).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      const DWORD failure = ::GetLastError();
      if (failure == ERROR_SHARING_VIOLATION || failure == ERROR_ACCESS_DENIED) {
        throw std::runtime_error("Cannot replace " + shown(file) + ": " + errorText(failure) +
                                 " (is it open in another program, or read-only? close it there "
                                 "or choose another name)");
      }
      systemFailure("Cannot replace", file, failure);
    }
  } catch (...) {
    temporary.handle.reset();
    removeTemporary(temporary.path);
    throw;
  }
}

bool detail::makeOwnerOnly(const fs::path& file) {
  const auto security = ownerOnlySecurity();
  if (!security) return false;
  const std::wstring name = systemName(file);
  return ::SetFileSecurityW(name.c_str(),
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            security.get()) != 0;
}

}  // namespace Cli
