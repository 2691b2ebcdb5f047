#pragma once
// Serial-port enumeration with details, for `kvs-scan ports`, and a one-off check that a port can
// be opened at all (used by front ends before a scan to report a clear error once).

#include <optional>
#include <string>
#include <vector>

namespace Modbus {

struct PortInfo {
  std::string name;         // device name, the one a port is opened by
  std::string description;  // empty when the platform gives none
  std::optional<int> usbVendorId;
  std::optional<int> usbProductId;
};

std::vector<PortInfo> listPorts();

// Empty when the port can be opened for reading and writing; otherwise a sentence for a person,
// e.g. "No such port: /dev/ttyUSB9", "Permission denied for /dev/ttyUSB0 (add your user to the
// 'dialout' group and log in again)", "Port /dev/ttyUSB0 is busy (another program uses it)".
std::optional<std::string> checkPortOpenable(const std::string& name);

// The sentence above for an `errno` of a failed open of port `name`.
std::string portOpenFailure(const std::string& name, int error);

}  // namespace Modbus
