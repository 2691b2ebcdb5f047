// Serial-port enumeration and a one-off check that a port can be opened. The details of a port
// (description, USB ids) come from libserialport's lookup by name, which reads them from the
// platform's device lists without opening the port.

#include "link/Ports.h"

#include <fcntl.h>
#include <libserialport.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "link/ConverterLatency.h"
#include "link/Modbus.h"
#include "link/TtyClass.h"

namespace Modbus {
namespace {

struct PortDeleter {
  void operator()(sp_port* port) const noexcept { sp_free_port(port); }
};
using Port = std::unique_ptr<sp_port, PortDeleter>;

#ifdef __linux__
// Not the library's own list: it opens ports to build it (see TtyClass.h).
std::vector<std::string> enumeratedNames() {
  return detail::ttyClassPortNames(detail::kTtyClassFolder, detail::kDeviceFolder);
}
#else
struct PortListDeleter {
  void operator()(sp_port** list) const noexcept { sp_free_port_list(list); }
};
using PortList = std::unique_ptr<sp_port*, PortListDeleter>;

PortList enumeratePorts() {
  sp_port** list = nullptr;
  if (sp_list_ports(&list) != SP_OK) return PortList{};
  return PortList{list};
}

std::vector<std::string> enumeratedNames() {
  std::vector<std::string> names;
  const PortList list = enumeratePorts();
  for (sp_port** port = list.get(); port && *port; ++port)
    names.emplace_back(sp_get_port_name(*port));
  return names;
}
#endif

PortInfo describe(sp_port* port) {
  PortInfo info;
  info.name = sp_get_port_name(port);
  if (const char* description = sp_get_port_description(port)) info.description = description;
  int vendor = 0;
  int product = 0;
  if (sp_get_port_transport(port) == SP_TRANSPORT_USB &&
      sp_get_port_usb_vid_pid(port, &vendor, &product) == SP_OK) {
    info.usbVendorId = vendor;
    info.usbProductId = product;
  }
  info.latencyTimerMs = converterLatencyMs(info.name);
  return info;
}

}  // namespace

std::vector<std::string> getComport() {
  return enumeratedNames();
}

std::vector<PortInfo> listPorts() {
  std::vector<PortInfo> ports;
  for (const std::string& name : enumeratedNames()) {
    sp_port* found = nullptr;
    if (sp_get_port_by_name(name.c_str(), &found) == SP_OK) {
      const Port port(found);
      ports.push_back(describe(port.get()));
    } else {
      ports.push_back(PortInfo{name, {}, std::nullopt, std::nullopt, converterLatencyMs(name)});
    }
  }
  return ports;
}

std::string portOpenFailure(const std::string& name, int error) {
  switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
      return "No such port: " + name;
    case EACCES:
    case EPERM:
      return "Permission denied for " + name +
             " (add your user to the 'dialout' group and log in again)";
    case EBUSY:
      return "Port " + name + " is busy (another program uses it)";
    default:
      return "Cannot open port " + name + ": " + std::strerror(error);
  }
}

std::optional<std::string> checkPortOpenable(const std::string& name) {
  // Non-blocking so that a port waiting for carrier does not hang the check; no controlling
  // terminal, and the line settings are left alone.
  const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd == -1) return portOpenFailure(name, errno);
  const bool serial = ::isatty(fd) == 1;
  ::close(fd);
  if (!serial) return name + " is not a serial port";
  return std::nullopt;
}

}  // namespace Modbus
