#pragma once
// `kvs-scan access service|maintenance`: switch the sensor's access level. The code comes from
// the settings (file or environment) and is never shown.

#include "cli/CommandSet.h"

namespace Cli {

void addAccessCommand(CommandSet& commands);

}  // namespace Cli
