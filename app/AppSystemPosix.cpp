#include <system_error>

#include "app/AppSystem.h"

namespace GUI {

std::filesystem::path programFolder() {
  // Linux names the running executable in /proc/self/exe. (The program is never packed as a
  // self-unpacking executable, so there is no unpack folder to prefer.)
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error && exe.has_parent_path()) return exe.parent_path();
  return std::filesystem::absolute(std::filesystem::current_path(error));
}

void useStartingConsole() {}

}  // namespace GUI
