#pragma once
// The serial ports the Linux kernel lists in its tty class, found without opening any of them.
//
// The serial-port library's own enumeration opens every port of the kernel's legacy 8250 driver
// to ask whether a UART sits behind it; on a PC that is a dozen or more opens (and DTR/RTS
// changes) each time the window refreshes its list. The kernel tells the same through the
// port's "type" attribute (0: no UART), which is read here instead.
//
// A port counts only once its device node exists: the kernel lists a new port in the class
// before it creates the node, and removes the node before the class entry, so a port is listed
// exactly while it can be opened by its name. This also leaves out the host's ports that a
// container sees in sysfs but has no node for.

#include <filesystem>
#include <string>
#include <vector>

namespace Modbus::detail {

// Where the kernel shows its tty class and creates the device nodes.
inline constexpr const char* kTtyClassFolder = "/sys/class/tty";
inline constexpr const char* kDeviceFolder = "/dev";

// Device names ("<devices>/<name>") of the serial ports under `ttyClass` that have a node in
// `devices`, in directory order: virtual terminals are left out, and so are 8250 ports whose
// type is unknown.
std::vector<std::string> ttyClassPortNames(const std::filesystem::path& ttyClass,
                                           const std::filesystem::path& devices);

}  // namespace Modbus::detail
