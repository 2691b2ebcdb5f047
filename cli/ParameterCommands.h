#pragma once
// `kvs-scan connect`, `read ID...`, `write ID VALUE`: a sensor with known link settings,
// parameters by identifier through its device description.

#include "cli/CommandSet.h"

namespace Cli {

void addParameterCommands(CommandSet& commands);

}  // namespace Cli
