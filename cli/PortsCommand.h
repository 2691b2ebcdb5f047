#pragma once
// `kvs-scan ports`: the serial ports present.

#include "cli/CommandSet.h"

namespace Cli {

void addPortsCommand(CommandSet& commands);

}  // namespace Cli
