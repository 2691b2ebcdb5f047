#include <windows.h>

#include <cstdio>
#include <string>
#include <system_error>

#include "app/AppSystem.h"

namespace GUI {

std::filesystem::path programFolder() {
  // The module's path may exceed MAX_PATH: grow the buffer until it fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) break;
    if (length < buffer.size()) {
      buffer.resize(length);
      std::filesystem::path exe(buffer);
      if (exe.has_parent_path()) return exe.parent_path();
      break;
    }
    if (buffer.size() >= 32768) break;
    buffer.resize(buffer.size() * 2);
  }
  std::error_code error;
  return std::filesystem::absolute(std::filesystem::current_path(error));
}

void useStartingConsole() {
  // Output already goes somewhere (a file, a pipe, wine's terminal): keep it.
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  std::FILE* ignored = nullptr;
  if (::freopen_s(&ignored, "CONOUT$", "w", stdout) != 0) return;
  ::freopen_s(&ignored, "CONOUT$", "w", stderr);
}

}  // namespace GUI
