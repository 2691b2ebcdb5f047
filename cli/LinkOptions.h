#pragma once
// The options of the commands that talk to a sensor: the line options of every such command
// (--echo, --trace, --verbose, also on scan) and the link options of those that talk to a known
// sensor (connect, read, write, backup, review, restore, access).

#include <CLI/CLI.hpp>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/Link.h"

namespace Cli {

// How the line is used, whatever its settings.
struct LineOptions {
  std::string echo = "auto";  // "auto", "on" or "off": does the converter echo what it sends?
  std::string trace;          // --trace FILE; empty: no trace
  bool verbose = false;       // the core's own lines on standard error
};

// Adds --echo, --trace and --verbose.
void addLineOptions(CLI::App& command, LineOptions& options);
Modbus::Echo echoSetting(const std::string& name);

// The settings of a command that talks to a known sensor: the link's, with the command line's
// defaults (no port, address 1, a response time-out of 300 ms), and the description file.
struct LinkSettings : Modbus::LinkSettings {
  LinkSettings();
  std::string dd;  // device description file
};

// The byte order code of settings that the options or a backup file gave (always a number).
int byteOrderCode(const LinkSettings& settings);

// A check of an option's value by one of the link settings' rules (Modbus::slaveAddressProblem,
// ...): "--baud: 12345 is not a baud rate ...". `shown`: the values allowed, for the help.
CLI::Validator settingRule(std::optional<std::string> (*problem)(std::int64_t),
                           const std::string& shown);
CLI::Validator parityRule();
CLI::Validator timeoutRule();

// The items of a comma-separated option value, empty ones included: "19200,,9600" has three.
std::vector<std::string> listItems(std::string_view text);
// A check of a comma-separated value ("19200,9600"): each item by `item`, and no empty item
// (",19200", "19200,,9600", "19200,"), which the option parser would drop without a word.
// `example`: a well-formed value, for the message.
CLI::Validator listRule(CLI::Validator item, const std::string& example);

struct LinkOptions {
  LinkSettings values;
  LineOptions line;
  // The options as registered, to tell given values from defaults.
  std::map<std::string, CLI::Option*> options;

  bool given(const std::string& name) const;
};

// Adds --port, --address, --baud, --parity, --stopbits, --byteorder, --timeout-ms and --dd, and
// the line options.
// `required`: --port and --dd must be given (commands without a backup file to fall back on).
void addLinkOptions(CLI::App& command, LinkOptions& options, bool required);

// The given options over `fallback` (used by review/restore: the backup's settings).
LinkSettings resolve(const LinkOptions& options, const LinkSettings& fallback);

// Checks the line once (a serial port, or a server named socket://, rfc2217:// or
// modbus-tcp://) and claims it for this process (Modbus::Endpoint::claim); on failure prints the
// reason and returns the exit code.
std::optional<int> checkPort(const std::string& port);

}  // namespace Cli
