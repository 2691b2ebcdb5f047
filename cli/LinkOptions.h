#pragma once
// The options of the commands that talk to a sensor: the line options of every such command
// (--echo, --trace, --verbose, also on scan) and the link options of those that talk to a known
// sensor (connect, read, write, backup, review, restore, access).

#include <CLI/CLI.hpp>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "link/Link.h"
#include "session/SessionSettings.h"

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

using Work::byteOrderCode;
using Work::LinkSettings;

// A check of an option's value by one of the link settings' rules (Modbus::slaveAddressProblem,
// ...): "--baud: 12345 is not a baud rate ...". `shown`: the values allowed, for the help.
CLI::Validator settingRule(std::optional<std::string> (*problem)(std::int64_t),
                           const std::string& shown);
CLI::Validator parityRule();
CLI::Validator timeoutRule();

struct LinkOptions {
  LinkSettings values;
  LineOptions line;
  std::string sensorFile;  // --sensor FILE: the settings a scan found; empty: none
  std::size_t entry = 0;   // --entry N: which sensor of the file (from 1); 0: not given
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

// The settings a command works with: the given options over the sensor file of --sensor (where
// given) over `fallback` (a backup's settings; none: the built-in defaults). An option given
// beside --sensor wins, and standard error says so. A sensor file that cannot be read or lacks a
// setting is reported; then the exit code is returned.
std::variant<LinkSettings, int> settingsOf(const LinkOptions& options,
                                           const std::optional<LinkSettings>& fallback = {});

}  // namespace Cli
