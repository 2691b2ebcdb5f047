#include "cli/LinkOptions.h"

#include <iostream>

#include "cli/ExitCodes.h"
#include "cli/PortClaim.h"
#include "common/Text.h"
#include "link/Link.h"
#include "link/Ports.h"

namespace Cli {

namespace {

// An empty value ("--address ''") is refused rather than taken as the option not given.
const CLI::Validator kNotEmpty(
    [](std::string& text) { return text.empty() ? std::string("an empty value") : std::string(); },
    "", "not empty");

}  // namespace

bool LinkOptions::given(const std::string& name) const {
  const auto found = options.find(name);
  return found != options.end() && found->second->count() > 0;
}

void addLineOptions(CLI::App& command, LineOptions& options) {
  command
      .add_option("--echo", options.echo,
                  "Converter that echoes what it sends: auto (recognise the echo), on, off")
      ->check(CLI::IsMember({"auto", "on", "off"}))
      ->capture_default_str();
  command
      .add_option("--trace", options.trace,
                  "Write every request and answer to FILE (plain text, for support)")
      ->type_name("FILE")
      ->check(kNotEmpty);
  command.add_flag("--verbose", options.verbose,
                   "Also show the core's own lines (identity as read, matching, ...) on stderr");
}

Modbus::Echo echoSetting(const std::string& name) {
  if (name == "on") return Modbus::Echo::On;
  if (name == "off") return Modbus::Echo::Off;
  return Modbus::Echo::Auto;
}

void addLinkOptions(CLI::App& command, LinkOptions& options, bool required) {
  LinkSettings& v = options.values;
  // Without `required` the settings come from a backup file: its values, not the built-in
  // defaults, apply to what is not given, so the help must not show the built-in ones.
  const auto add = [&](const char* key, const char* name, auto& value, std::string help) {
    if (!required) help += " (default: from the backup)";
    CLI::Option* option = command.add_option(name, value, help)->check(kNotEmpty);
    if (required) option->capture_default_str();
    options.options[key] = option;
    return option;
  };
  add("port", "--port", v.port, "Serial port, e.g. /dev/ttyUSB0")
      ->required(required)
      ->type_name("PORT");
  add("dd", "--dd", v.dd, "Device description file (XML)")->required(required)->type_name("FILE");
  add("address", "--address", v.address, "Slave address")
      ->check(CLI::Range(Modbus::kLowestSlaveAddress, Modbus::kHighestSlaveAddress));
  add("baud", "--baud", v.baudrate, "Baud rate")->check(CLI::PositiveNumber);
  add("parity", "--parity", v.parity, "Parity: E, N or O")->check(CLI::IsMember({"E", "N", "O"}));
  add("stopbits", "--stopbits", v.stopbits, "Stop bits: 1 or 2")->check(CLI::IsMember({1, 2}));
  add("byteorder", "--byteorder", v.byteorder, "Byte order code 0-3 (3210, 0123, 2301, 1032)")
      ->check(CLI::Range(0, 3));
  add("timeout", "--timeout-ms", v.timeoutMs, "Response time-out in milliseconds")
      ->check(CLI::Range(1, 60000));
  addLineOptions(command, options.line);
}

LinkSettings resolve(const LinkOptions& options, const LinkSettings& fallback) {
  const LinkSettings& v = options.values;
  LinkSettings out = fallback;
  if (options.given("port")) out.port = v.port;
  if (options.given("dd")) out.dd = v.dd;
  if (options.given("address")) out.address = v.address;
  if (options.given("baud")) out.baudrate = v.baudrate;
  if (options.given("parity")) out.parity = v.parity;
  if (options.given("stopbits")) out.stopbits = v.stopbits;
  if (options.given("byteorder")) out.byteorder = v.byteorder;
  if (options.given("timeout")) out.timeoutMs = v.timeoutMs;
  return out;
}

std::optional<int> checkPort(const std::string& port) {
  if (port.empty()) {
    std::cerr << "No serial port given (use --port).\n";
    return kExitUsage;
  }
  if (auto problem = Modbus::checkPortOpenable(port); problem || (problem = claimPort(port))) {
    std::cerr << Text::escapeControl(*problem) << '\n';
    return kExitPort;
  }
  return std::nullopt;
}

}  // namespace Cli
