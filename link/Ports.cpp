// Serial-port enumeration (libserialport) and a one-off check that a port can be opened.

#include "link/Ports.h"

#include <fcntl.h>
#include <libserialport.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "link/Modbus.h"

namespace Modbus {
namespace {

struct PortListDeleter {
  void operator()(sp_port** list) const noexcept { sp_free_port_list(list); }
};
using PortList = std::unique_ptr<sp_port*, PortListDeleter>;

// Enumeration only reads the platform's device lists; no port is opened for it.
PortList enumeratePorts() {
  sp_port** list = nullptr;
  if (sp_list_ports(&list) != SP_OK) return PortList{};
  return PortList{list};
}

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
  return info;
}

}  // namespace

std::vector<std::string> getComport() {
  std::vector<std::string> names;
  const PortList list = enumeratePorts();
  for (sp_port** port = list.get(); port && *port; ++port)
    names.emplace_back(sp_get_port_name(*port));
  return names;
}

std::vector<PortInfo> listPorts() {
  std::vector<PortInfo> ports;
  const PortList list = enumeratePorts();
  for (sp_port** port = list.get(); port && *port; ++port) ports.push_back(describe(*port));
  return ports;
}

std::optional<std::string> checkPortOpenable(const std::string& name) {
  // Non-blocking so that a port waiting for carrier does not hang the check; no controlling
  // terminal, and the line settings are left alone.
  const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd == -1) {
    const int error = errno;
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
  const bool serial = ::isatty(fd) == 1;
  ::close(fd);
  if (!serial) return name + " is not a serial port";
  return std::nullopt;
}

}  // namespace Modbus
