#pragma once
// Serial-port enumeration with details, for `kvs-scan ports`, and a one-off check that a port can
// be opened at all (used by front ends before a scan to report a clear error once).
//
// On Linux the ports are those of the kernel's tty class (TtyClass.h), described by libserialport.
// On Windows they are the COM ports the system lists in the registry
// (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM), sorted as a person counts (COM2 before COM10), and
// described by the device manager's records (SetupAPI).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Modbus {

struct PortInfo {
  std::string name;         // device name, the one a port is opened by
  std::string description;  // empty when the platform gives none
  std::optional<int> usbVendorId;
  std::optional<int> usbProductId;
  // The USB converter's latency timer in milliseconds, where the system reports one.
  std::optional<int> latencyTimerMs;
};

std::vector<PortInfo> listPorts();

// Empty when the port can be opened for reading and writing; otherwise a sentence for a person,
// e.g. "No such port: /dev/ttyUSB9", "Permission denied for /dev/ttyUSB0 (add your user to the
// 'dialout' group and log in again)", "Port /dev/ttyUSB0 is busy (another program uses it)",
// "COM5 is not a serial port". Opens the port for a moment and changes none of its settings.
std::optional<std::string> checkPortOpenable(const std::string& name);

// The sentence above for the system's error of a failed open of port `name`: errno, or on
// Windows the GetLastError() code.
std::string portOpenFailure(const std::string& name, int error);

// The name a port is opened by, and the name it is shown by. On Windows a COM port is opened in
// the device namespace, the only way to reach COM10 and above: "COM12", "com12", "COM12:" and
// "\\.\COM12" all open "\\.\COM12" and are shown as "COM12". A name with a folder in it stays
// as it is. Elsewhere both are the name as given.
std::string portDeviceName(const std::string& name);
std::string portDisplayName(const std::string& name);

namespace detail {

// The Windows rules of portDeviceName and portDisplayName, on every system.
std::string windowsPortDeviceName(std::string_view name);
std::string windowsPortDisplayName(std::string_view name);

// Port names in the order a person counts them: letters without regard to case, runs of digits
// by their value ("COM2" before "COM10").
bool portNameLess(std::string_view a, std::string_view b);

struct UsbIds {
  int vendor = 0;
  int product = 0;
};
// The USB vendor and product id in a Windows device instance id: "USB\VID_0403&PID_6001\A1B2",
// "FTDIBUS\VID_0403+PID_6001+A1B2A\0000"; none for other buses.
std::optional<UsbIds> usbIdsOfInstance(std::string_view instanceId);

}  // namespace detail

}  // namespace Modbus
