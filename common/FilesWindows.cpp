#include <windows.h>

#include <algorithm>
#include <memory>

#include "common/Files.h"
#include "common/SystemText.h"

namespace Files {

namespace {

using Problem = ReadError::Problem;

struct HandleCloser {
  void operator()(HANDLE handle) const noexcept { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

[[noreturn]] void failSystem(DWORD error, const std::filesystem::path& file) {
  const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  throw ReadError(missing ? Problem::Missing : Problem::Unreadable,
                  SystemText::errorText(static_cast<int>(error)), file);
}

[[noreturn]] void failKind(const char* kind, const std::filesystem::path& file) {
  throw ReadError(Problem::NotRegular, kind, file);
}

}  // namespace

ReadFile readRegularFile(const std::filesystem::path& file, std::uintmax_t maxBytes) {
  // Looked at before opening: opening a serial port alone can change its modem lines, and a
  // reserved name ("NUL", "COM3.xml") is a device in every folder.
  if (SystemText::isDeviceName(file)) failKind("a device", file);
  const std::wstring name = SystemText::longPathForm(file).native();
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) failSystem(::GetLastError(), file);
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) failKind("a folder", file);
  // Others may go on reading, writing, renaming or deleting the file while it is read.
  const HANDLE opened = ::CreateFileW(
      name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (opened == INVALID_HANDLE_VALUE) failSystem(::GetLastError(), file);
  const Handle handle(opened);
  switch (::GetFileType(handle.get())) {
    case FILE_TYPE_DISK:
      break;
    case FILE_TYPE_CHAR:
      failKind("a character device", file);
    case FILE_TYPE_PIPE:
      failKind("a named pipe", file);
    default:
      failKind("not a regular file", file);
  }
  const auto tooLarge = [&] { throw ReadError(Problem::TooLarge, {}, file); };
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle.get(), &size)) failSystem(::GetLastError(), file);
  if (static_cast<std::uintmax_t>(size.QuadPart) > maxBytes) tooLarge();

  ReadFile result;  // access is governed by the user profile's access lists
  std::string& bytes = result.bytes;
  // The size is only a first guess: read to the end, however long the file is by now.
  bytes.resize(static_cast<std::size_t>(size.QuadPart) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      if (used > maxBytes) tooLarge();
      bytes.resize(static_cast<std::size_t>(
          std::min<std::uintmax_t>(bytes.size() * 2, maxBytes + 1)));
    }
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - used, 1u << 30));
    if (!::ReadFile(handle.get(), bytes.data() + used, want, &got, nullptr)) {
      failSystem(::GetLastError(), file);
    }
    if (got == 0) break;
    used += got;
  }
  if (used > maxBytes) tooLarge();
  bytes.resize(used);
  return result;
}

}  // namespace Files
