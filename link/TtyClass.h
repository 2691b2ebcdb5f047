#pragma once
// The serial ports the Linux kernel lists in its tty class, found without opening any of them.
//
// The serial-port library's own enumeration opens every port of the kernel's legacy 8250 driver
// to ask whether a UART sits behind it; on a PC that is a dozen or more opens (and DTR/RTS
// changes) each time the window refreshes its list. The kernel tells the same through the
// port's "type" attribute (0: no UART), which is read here instead.

#include <filesystem>
#include <string>
#include <vector>

namespace Modbus::detail {

// Device names ("/dev/<name>") of the serial ports under `ttyClass` (normally
// /sys/class/tty), in directory order: virtual terminals are left out, and so are 8250 ports
// whose type is unknown.
std::vector<std::string> ttyClassPortNames(const std::filesystem::path& ttyClass);

}  // namespace Modbus::detail
