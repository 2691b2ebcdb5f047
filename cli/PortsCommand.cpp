#include "cli/PortsCommand.h"

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/ExitCodes.h"
#include "link/Ports.h"

namespace Cli {

CLI::App* registerPorts(CLI::App& app, PortsOptions& options) {
  CLI::App* command = app.add_subcommand("ports", "List the serial ports");
  command->add_flag("--json", options.json, "Print a JSON array");
  return command;
}

namespace {

std::string usbIds(const Modbus::PortInfo& port) {
  if (!port.usbVendorId || !port.usbProductId) return "";
  char text[16];
  std::snprintf(text, sizeof text, "%04x:%04x", *port.usbVendorId & 0xFFFF,
                *port.usbProductId & 0xFFFF);
  return text;
}

}  // namespace

int runPorts(const PortsOptions& options) {
  const std::vector<Modbus::PortInfo> ports = Modbus::listPorts();
  if (options.json) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& port : ports) {
      nlohmann::json entry{{"name", port.name}, {"description", port.description}};
      entry["usb_vendor_id"] = port.usbVendorId ? nlohmann::json(*port.usbVendorId) : nullptr;
      entry["usb_product_id"] = port.usbProductId ? nlohmann::json(*port.usbProductId) : nullptr;
      list.push_back(entry);
    }
    std::cout << list.dump(2) << '\n';
    return kExitOk;
  }
  if (ports.empty()) {
    std::cout << "No serial ports found.\n";
    return kExitOk;
  }
  for (const auto& port : ports) {
    std::cout << port.name;
    if (!port.description.empty() && port.description != port.name &&
        "/dev/" + port.description != port.name)
      std::cout << "  " << port.description;
    if (const std::string ids = usbIds(port); !ids.empty()) std::cout << "  [USB " << ids << ']';
    std::cout << '\n';
  }
  return kExitOk;
}

}  // namespace Cli
