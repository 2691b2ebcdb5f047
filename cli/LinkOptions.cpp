#include "cli/LinkOptions.h"

#include <cmath>
#include <iostream>

#include "cli/ExitCodes.h"
#include "common/Numbers.h"
#include "common/SystemText.h"
#include "common/Text.h"
#include "link/Link.h"
#include "link/Ports.h"
#include "session/SensorFile.h"

namespace Cli {

namespace {

// An empty value ("--address ''") is refused rather than taken as the option not given.
const CLI::Validator kNotEmpty(
    [](std::string& text) { return text.empty() ? std::string("an empty value") : std::string(); },
    "", "not empty");

std::string range(int lowest, int highest) {
  return std::to_string(lowest) + " to " + std::to_string(highest);
}

}  // namespace

// Turns a rule function into a CLI11 validator. The rule returns a reason or nothing, while CLI11
// takes an empty string as accepted, so the reason is joined to the typed text and "no reason"
// becomes an empty string.
CLI::Validator settingRule(std::optional<std::string> (*problem)(std::int64_t),
                           const std::string& shown) {
  return CLI::Validator(
      [problem](std::string& text) {
        const auto number = Numbers::parseWhole(text);
        if (!number) return std::string();  // not a whole number: the conversion says so
        const auto why = problem(*number);
        return why ? text + " is " + *why : std::string();
      },
      shown, "link setting");
}

CLI::Validator parityRule() {
  return CLI::Validator(
      [](std::string& text) {
        const auto why = Modbus::parityProblem(text);
        return why ? text + " is " + *why : std::string();
      },
      "E, N or O", "parity");
}

CLI::Validator timeoutRule() {
  return settingRule(Modbus::timeoutProblem,
                     range(Modbus::kShortestTimeoutMs, Modbus::kLongestTimeoutMs));
}

// The count covers occurrences on the command line, so an option left at its default is not given.
// An unknown name also yields false.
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

// Any other word means Auto; the check on --echo lets only the three names through.
Modbus::Echo echoSetting(const std::string& name) {
  if (name == "on") return Modbus::Echo::On;
  if (name == "off") return Modbus::Echo::Off;
  return Modbus::Echo::Auto;
}

void addLinkOptions(CLI::App& command, LinkOptions& options, bool required) {
  LinkSettings& v = options.values;
  // Without `required` the settings come from a backup file: its values, not the built-in
  // defaults, apply to what is not given, so the help must not show the built-in ones.
  const auto registered = [&](const char* key, CLI::Option* option, const std::string& shown) {
    option->check(kNotEmpty);
    if (required)
      option->default_str(shown);
    else
      option->description(option->get_description() + " (default: from the backup)");
    options.options[key] = option;
    return option;
  };
  const auto add = [&](const char* key, const char* name, auto& value, const std::string& help) {
    CLI::Option* option = command.add_option(name, value, help);
    return registered(key, option,
                      required ? option->capture_default_str()->get_default_str() : "");
  };
  // Held as the link holds them (a number or a marker text; seconds), given as a number.
  const auto addNumber = [&](const char* key, const char* name, auto set, const std::string& shown,
                             const std::string& help) {
    return registered(key, command.add_option_function<int>(name, set, help), shown);
  };
  using Modbus::kHighestSlaveAddress;
  using Modbus::kLowestSlaveAddress;
  // Required unless --sensor gives them: the session says which is missing.
  add("port", "--port", v.comport, "Serial port, e.g. /dev/ttyUSB0")->type_name("PORT");
  add("dd", "--dd", v.dd, "Device description file (XML)")->type_name("FILE");
  command
      .add_option("--sensor", options.sensorFile,
                  "The settings a scan found: the file of scan --save (or a scan's --json "
                  "output, or a backup file)")
      ->type_name("FILE")
      ->check(kNotEmpty);
  command
      .add_option("--entry", options.entry,
                  "With --sensor: which sensor of a file that holds several (from 1)")
      ->type_name("N")
      ->check(CLI::Range(std::size_t{1}, std::size_t{100000}));
  add("address", "--address", v.MBadress, "Slave address")
      ->check(settingRule(Modbus::slaveAddressProblem,
                          range(kLowestSlaveAddress, kHighestSlaveAddress)));
  add("baud", "--baud", v.baudrate, "Baud rate")
      ->check(settingRule(Modbus::baudRateProblem, "a serial port's baud rate"));
  add("parity", "--parity", v.parity, "Parity: E, N or O")->check(parityRule());
  addNumber(
      "stopbits", "--stopbits", [&v](int bits) { v.stopbits = bits; }, Modbus::toText(v.stopbits),
      "Stop bits: 1 or 2")
      ->check(settingRule(Modbus::stopBitsProblem, "1 or 2"));
  addNumber(
      "byteorder", "--byteorder", [&v](int code) { v.byteorder = code; },
      Modbus::toText(v.byteorder), "Byte order code 0-3 (3210, 0123, 2301, 1032)")
      ->check(settingRule(Modbus::byteOrderProblem, "0 to 3"));
  addNumber(
      "timeout", "--timeout-ms", [&v](int ms) { v.MBTimeout = ms / 1000.0; },
      std::to_string(std::lround(v.MBTimeout * 1000)), "Response time-out in milliseconds")
      ->check(timeoutRule());
  addLineOptions(command, options.line);
}

// Decides setting by setting. With a fallback of address 17 and 115200 baud, giving just --baud
// 9600 yields address 17 at 9600 baud. A new link option needs its own line here to have effect.
LinkSettings resolve(const LinkOptions& options, const LinkSettings& fallback) {
  const LinkSettings& v = options.values;
  LinkSettings out = fallback;
  if (options.given("port")) out.comport = v.comport;
  if (options.given("dd")) out.dd = v.dd;
  if (options.given("address")) out.MBadress = v.MBadress;
  if (options.given("baud")) out.baudrate = v.baudrate;
  if (options.given("parity")) out.parity = v.parity;
  if (options.given("stopbits")) out.stopbits = v.stopbits;
  if (options.given("byteorder")) out.byteorder = v.byteorder;
  if (options.given("timeout")) out.MBTimeout = v.MBTimeout;
  return out;
}

std::variant<LinkSettings, int> settingsOf(const LinkOptions& options,
                                           const std::optional<LinkSettings>& fallback) {
  if (options.sensorFile.empty()) {
    if (options.entry != 0) {
      std::cerr << "--entry picks a sensor of the file of --sensor; give --sensor FILE too.\n";
      return kExitUsage;
    }
    return fallback ? resolve(options, *fallback) : options.values;
  }
  Work::FoundSensor found;
  try {
    found = Work::loadSensorFile(SystemText::pathFromUtf8(options.sensorFile),
                                 options.entry == 0 ? std::nullopt
                                                    : std::optional<std::size_t>(options.entry));
  } catch (const std::exception& e) {
    std::cerr << Text::escapeControl(e.what()) << '\n';
    return kExitFailed;
  }
  if (fallback) {
    // What the sensor file does not hold comes from the backup.
    if (!found.dd) found.dd = fallback->dd;
    if (!found.timeoutMs) found.timeoutMs = static_cast<int>(std::lround(fallback->MBTimeout * 1000));
  }
  const LinkSettings& v = options.values;
  Work::GivenSettings given;
  if (options.given("port")) given.port = v.comport;
  if (options.given("dd")) given.dd = v.dd;
  if (options.given("parity")) given.parity = v.parity;
  if (options.given("address")) given.address = v.MBadress;
  if (options.given("baud")) given.baudrate = v.baudrate;
  if (options.given("stopbits")) given.stopbits = std::get<int>(v.stopbits);
  if (options.given("byteorder")) given.byteorder = std::get<int>(v.byteorder);
  if (options.given("timeout")) given.timeoutMs = static_cast<int>(std::lround(v.MBTimeout * 1000));
  try {
    const Work::ResolvedSensor resolved =
        Work::resolveSensor(found, given, options.sensorFile);
    for (const std::string& note : resolved.setAside)
      std::cerr << "Note: " << note << " (from --sensor " << Text::escapeControl(options.sensorFile)
                << ").\n";
    return resolved.settings;
  } catch (const std::exception& e) {
    std::cerr << Text::escapeControl(e.what()) << '\n';
    return kExitUsage;
  }
}

}  // namespace Cli
