#include "cli/PortsCommand.h"

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/ExitCodes.h"
#include "cli/Messages.h"
#include "common/Text.h"
#include "link/Ports.h"

namespace Cli {

namespace {

struct PortsOptions {
  bool json = false;
};

std::string usbIds(const Modbus::PortInfo& port) {
  // Both ids or nothing. The masks keep each id to four hex digits, so nine characters and the
  // terminator fit the buffer: 0x12 and 0xABCD give "0012:abcd".
  if (!port.usbVendorId || !port.usbProductId) return "";
  char text[16];
  std::snprintf(text, sizeof text, "%04x:%04x", *port.usbVendorId & 0xFFFF,
                *port.usbProductId & 0xFFFF);
  return text;
}

int runPorts(const PortsOptions& options) {
  const std::vector<Modbus::PortInfo> ports = Modbus::listPorts();
  // Handled before the empty check, so that a script gets an empty array and not a sentence.
  if (options.json) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& port : ports) {
      nlohmann::json entry{{"name", jsonText(port.name)},
                           {"description", jsonText(port.description)}};
      // An unknown value becomes null, so every entry has the same keys.
      entry["usb_vendor_id"] = port.usbVendorId ? nlohmann::json(*port.usbVendorId) : nullptr;
      entry["usb_product_id"] = port.usbProductId ? nlohmann::json(*port.usbProductId) : nullptr;
      entry["latency_timer_ms"] =
          port.latencyTimerMs ? nlohmann::json(*port.latencyTimerMs) : nullptr;
      list.push_back(entry);
    }
    std::cout << dumpJson(list) << '\n';
    return kExitOk;
  }
  if (ports.empty()) {
    std::cout << "No serial ports found.\n";
    return kExitOk;
  }
  for (const auto& port : ports) {
    std::cout << Text::escapeControl(port.name);
    // Skips a description that only repeats the name, such as "ttyUSB0" for "/dev/ttyUSB0".
    if (!port.description.empty() && port.description != port.name &&
        "/dev/" + port.description != port.name)
      std::cout << "  " << Text::escapeControl(port.description);
    if (const std::string ids = usbIds(port); !ids.empty()) std::cout << "  [USB " << ids << ']';
    if (port.latencyTimerMs) std::cout << "  latency timer " << *port.latencyTimerMs << " ms";
    std::cout << '\n';
  }
  return kExitOk;
}

}  // namespace

void addPortsCommand(CommandSet& commands) {
  auto& options = commands.keep<PortsOptions>();
  CLI::App* command =
      commands.add("ports", "List the serial ports", [&options] { return runPorts(options); });
  command->add_flag("--json", options.json, "Print a JSON array");
  command->footer(
      "Ports are listed without being opened, with their description and USB vendor:product\n"
      "ids where the system knows them, and the USB converter's latency timer where the system\n"
      "reports one: the converter holds what it receives for up to that long. Above 4 ms answers\n"
      "come late; kvs-scan asks the driver for low latency while it uses a port where the system\n"
      "allows it.\n"
      "\n"
      "Lines on the network are not listed: name them wherever a port is taken, as\n"
      "socket://HOST:PORT (a transparent serial server, raw TCP), rfc2217://HOST:PORT (a serial\n"
      "server that also takes baud rate, parity and stop bits) or modbus-tcp://HOST:PORT (a\n"
      "Modbus TCP gateway; the unit id is the slave address), e.g.\n"
      "kvs-scan scan rfc2217://192.168.1.50:4001. kvs-scan scan --lines FILE takes one a line.\n"
      "\n"
      "Examples:\n"
      "  kvs-scan ports\n"
      "  kvs-scan ports --json");
}

}  // namespace Cli
