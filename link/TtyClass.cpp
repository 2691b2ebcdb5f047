/*
 * Finds serial ports by reading the tty class folder, without opening a device. Each entry is
 * filtered by its link target, then by UART type for serial8250, and last by whether its node
 * exists; a class folder that cannot be opened gives an empty list.
 */
#include "link/TtyClass.h"

#include <fstream>
#include <optional>
#include <system_error>

namespace Modbus::detail {
namespace {

namespace fs = std::filesystem;

// Where the class entry leads: the entry itself is a link on current kernels, older ones have a
// directory with a "device" link.
std::optional<std::string> deviceTarget(const fs::path& entry) {
  std::error_code error;
  const fs::path link = fs::is_symlink(fs::symlink_status(entry, error)) ? entry : entry / "device";
  const fs::path target = fs::read_symlink(link, error);
  if (error) return std::nullopt;
  return target.string();
}

// The 8250 driver registers entries for slots without a chip, and those report type 0. A missing
// or unreadable type file counts as no UART too.
bool hasUart(const fs::path& entry) {
  std::ifstream type(entry / "type");
  int code = 0;
  return static_cast<bool>(type >> code) && code != 0;
}

bool hasNode(const fs::path& node) {
  std::error_code error;
  return fs::exists(node, error);
}

}  // namespace

std::vector<std::string> ttyClassPortNames(const fs::path& ttyClass, const fs::path& devices) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(ttyClass, error)) {
    const auto target = deviceTarget(entry.path());
    if (!target || target->find("virtual") != std::string::npos) continue;
    if (target->find("serial8250") != std::string::npos && !hasUart(entry.path())) continue;
    const fs::path node = devices / entry.path().filename();
    if (hasNode(node)) names.push_back(node.string());
  }
  return names;
}

}  // namespace Modbus::detail
