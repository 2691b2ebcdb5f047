#include <windows.h>
// After windows.h:
#include <sddl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <type_traits>
#include <vector>

#include "common/Files.h"
#include "common/FilesSystem.h"
#include "common/SystemText.h"

namespace Files {

namespace fs = std::filesystem;
using detail::failWrite;
using detail::folderOf;

namespace {

// Temporary names tried before giving up: each is random, so a clash is already rare.
constexpr int kNameAttempts = 100;
// The most one ReadFile or WriteFile call is given.
constexpr std::size_t kLargestTransfer = std::size_t{1} << 30;

struct HandleCloser {
  void operator()(HANDLE handle) const noexcept { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

Handle owned(HANDLE handle) {
  return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

std::string words(DWORD error) {
  return SystemText::errorText(static_cast<int>(error));
}

// The name the system's functions take, also beyond 260 characters.
std::wstring systemName(const fs::path& path) {
  return SystemText::longPathForm(path).native();
}

[[noreturn]] void failRead(DWORD error, const fs::path& file) {
  const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  throw ReadError(missing ? ReadError::Problem::Missing : ReadError::Problem::Unreadable,
                  words(error), file);
}

const char* kindOfHandle(HANDLE handle) {
  switch (::GetFileType(handle)) {
    case FILE_TYPE_DISK:
      return nullptr;
    case FILE_TYPE_CHAR:
      return "a character device";
    case FILE_TYPE_PIPE:
      return "a named pipe";
    default:
      return "not a regular file";
  }
}

[[noreturn]] void refuseKind(const char* kind, const fs::path& file) {
  throw WriteError(WriteError::Problem::NotRegular, kind, file);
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

// Writes a part of `bytes`: how much was written, or the system's error.
std::size_t writeSome(HANDLE handle, const char* data, std::size_t size, DWORD& error) {
  DWORD done = 0;
  if (!::WriteFile(handle, data, static_cast<DWORD>(std::min(size, kLargestTransfer)), &done,
                   nullptr)) {
    error = ::GetLastError();
    return 0;
  }
  error = 0;
  return done;
}

}  // namespace

ReadFile readRegularFile(const fs::path& file, std::uintmax_t maxBytes) {
  const auto refuse = [&](const char* kind) {
    throw ReadError(ReadError::Problem::NotRegular, kind, file);
  };
  // Looked at before opening: opening a serial port alone can change its modem lines, and a
  // reserved name ("NUL", "COM3.xml") is a device in every folder.
  if (SystemText::isDeviceName(file)) refuse("a device");
  const std::wstring name = systemName(file);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) failRead(::GetLastError(), file);
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) refuse("a folder");
  // Others may go on reading, writing, renaming or deleting the file while it is read.
  const Handle handle = owned(::CreateFileW(
      name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!handle) failRead(::GetLastError(), file);
  if (const char* kind = kindOfHandle(handle.get())) refuse(kind);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle.get(), &size)) failRead(::GetLastError(), file);

  ReadFile result;  // access is governed by the user profile's access lists
  result.bytes = detail::readBounded(
      static_cast<std::uintmax_t>(size.QuadPart), maxBytes,
      [&](char* into, std::size_t room) -> std::size_t {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min(room, kLargestTransfer));
        if (!::ReadFile(handle.get(), into, want, &got, nullptr)) failRead(::GetLastError(), file);
        return got;
      },
      file);
  return result;
}

fs::path atomicTarget(const fs::path& given) {
  if (given.empty() || !given.has_filename())
    throw WriteError(WriteError::Problem::NoName, {}, given);
  // "NUL", "COM3.json", "\\.\pipe\x": devices in every folder, refused before anything opens.
  if (SystemText::isDeviceName(given)) refuseKind("a device", given);
  fs::path file = given;
  const std::wstring name = systemName(given);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_PATH_NOT_FOUND)
      throw WriteError(WriteError::Problem::NoFolder, {}, folderOf(given));
    if (error != ERROR_FILE_NOT_FOUND)
      throw WriteError(WriteError::Problem::NotWritable, words(error), folderOf(given));
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    refuseKind("a folder", given);
  } else {
    // It exists: a file on a disk, reached through any symbolic links, is replaced.
    const Handle handle =
        owned(::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) {
      const DWORD error = ::GetLastError();
      if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        throw WriteError(WriteError::Problem::BadLink, words(error), given);
      throw WriteError(WriteError::Problem::NotWritable, words(error), folderOf(given));
    }
    if (const char* kind = kindOfHandle(handle.get())) refuseKind(kind, given);
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      const auto target = finalPath(handle.get());
      if (!target) throw WriteError(WriteError::Problem::BadLink, words(::GetLastError()), given);
      file = *target;
    }
  }
  const fs::path folder = folderOf(file);
  if (!isFolder(folder)) throw WriteError(WriteError::Problem::NoFolder, {}, folder);
  // Tried: a folder that takes no new file must show before anything else is done.
  DWORD error = 0;
  const Temporary probe = createTemporary(file, FILE_FLAG_DELETE_ON_CLOSE, nullptr, error);
  if (!probe.handle) throw WriteError(WriteError::Problem::NotWritable, words(error), folder);
  return file;
}

void writeAtomically(const fs::path& given, std::string_view bytes) {
  const fs::path file = atomicTarget(given);
  const auto security = ownerOnlySecurity();
  DWORD error = 0;
  Temporary temporary = createTemporary(file, 0, security.get(), error);
  if (!temporary.handle) failWrite("create a temporary file in", folderOf(file), words(error));
  try {
    detail::writeAll(bytes, [&](const char* data, std::size_t size) {
      const std::size_t done = writeSome(temporary.handle.get(), data, size, error);
      if (error != 0) failWrite("write", file, words(error));
      return done;
    });
    if (!::FlushFileBuffers(temporary.handle.get()))
      failWrite("flush", temporary.path, words(::GetLastError()));
    temporary.handle.reset();
    // ReplaceFile would keep the old file's access list; the new file's own (its owner only) is
    // the one wanted, so the temporary file is moved over the target.
    if (!::MoveFileExW(systemName(temporary.path).c_str(), systemName(file).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      const DWORD failure = ::GetLastError();
      if (failure == ERROR_SHARING_VIOLATION || failure == ERROR_ACCESS_DENIED) {
        failWrite("replace", file,
                  words(failure) +
                      " (is it open in another program, or read-only? close it there or choose "
                      "another name)");
      }
      failWrite("replace", file, words(failure));
    }
  } catch (...) {
    temporary.handle.reset();
    removeTemporary(temporary.path);
    throw;
  }
}

FreshFile::FreshFile(const fs::path& file) : handle_(0) {
  if (file.empty()) throw WriteError(WriteError::Problem::NoName, {}, file);
  // Refused by its name before opening: "NUL", "COM3.txt" and "\\.\..." are devices.
  if (SystemText::isDeviceName(file)) refuseKind("a device", file);
  const std::wstring name = systemName(file);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    refuseKind("a folder", file);
  // Not emptied on opening: only once it is known to be a file on a disk.
  const auto security = ownerOnlySecurity();
  SECURITY_ATTRIBUTES secured{sizeof secured, security.get(), FALSE};
  Handle handle = owned(::CreateFileW(name.c_str(), GENERIC_WRITE | WRITE_DAC, FILE_SHARE_READ,
                                      security ? &secured : nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) failWrite("open", file, words(::GetLastError()));
  if (const char* kind = kindOfHandle(handle.get())) refuseKind(kind, file);
  // An earlier file of that name keeps its access list on opening: made private here.
  if (!security ||
      ::SetKernelObjectSecurity(handle.get(),
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                security.get()) == 0) {
    failWrite("write", file, "cannot make it private to its owner");
  }
  if (!::SetEndOfFile(handle.get())) failWrite("empty", file, words(::GetLastError()));
  handle_ = reinterpret_cast<std::intptr_t>(handle.release());
}

FreshFile::~FreshFile() {
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::optional<std::string> FreshFile::write(std::string_view bytes) {
  const HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  for (std::size_t done = 0; done < bytes.size();) {
    DWORD error = 0;
    const std::size_t written = writeSome(handle, bytes.data() + done, bytes.size() - done, error);
    if (error != 0) return words(error);
    if (written == 0) return words(ERROR_HANDLE_DISK_FULL);
    done += written;
  }
  return std::nullopt;
}

}  // namespace Files
