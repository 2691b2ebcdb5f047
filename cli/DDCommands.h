#pragma once
// `kvs-scan dd info|dump|catalog`: device description files without a sensor.

#include "cli/CommandSet.h"

namespace Cli {

void addDDCommands(CommandSet& commands);

}  // namespace Cli
