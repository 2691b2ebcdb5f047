#pragma once
// `kvs-scan access service|maintenance`: switch the sensor's access level. The code comes from
// the settings (file or environment) and is never shown.

#include <CLI/CLI.hpp>
#include <string>

#include "cli/LinkOptions.h"

namespace Cli {

struct AccessOptions {
  LinkOptions link;
  std::string level;  // "service" or "maintenance"
};

CLI::App* registerAccess(CLI::App& app, AccessOptions& options);
int runAccess(const AccessOptions& options);

}  // namespace Cli
