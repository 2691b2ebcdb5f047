#pragma once
// The link options shared by the commands that talk to a known sensor (connect, read, write,
// backup, review, restore, access), and the record they fill.

#include <CLI/CLI.hpp>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "sensor/ClassDefinition.h"

namespace Cli {

struct LinkSettings {
  std::string port;
  int address = 1;
  int baudrate = 19200;
  std::string parity = "E";
  int stopbits = 1;
  int byteorder = 3;
  int timeoutMs = 300;
  std::string dd;  // device description file
};

struct LinkOptions {
  LinkSettings values;
  // The options as registered, to tell given values from defaults.
  std::map<std::string, CLI::Option*> options;

  bool given(const std::string& name) const;
};

// Adds --port, --address, --baud, --parity, --stopbits, --byteorder, --timeout-ms and --dd.
// `required`: --port and --dd must be given (commands without a backup file to fall back on).
void addLinkOptions(CLI::App& command, LinkOptions& options, bool required);

// The given options over `fallback` (used by review/restore: the backup's settings).
LinkSettings resolve(const LinkOptions& options, const LinkSettings& fallback);

nlohmann::json toJson(const LinkSettings& settings);
LinkSettings linkSettingsFromJson(const nlohmann::json& json);

// A record with the settings: DDLocation, Comport, Address, and the link fields via ConfigMB.
std::unique_ptr<ClassDefinition::Sensor> makeSensor(const LinkSettings& settings);

// Checks the port once and claims it for this process (see PortClaim.h); on failure prints the
// reason and returns the exit code.
std::optional<int> checkPort(const std::string& port);
// Checks that the description file can be read; on failure prints the reason, returns the code.
std::optional<int> checkDescription(const std::string& dd);

}  // namespace Cli
