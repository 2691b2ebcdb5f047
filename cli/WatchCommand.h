#pragma once
// `kvs-scan watch`: a sensor's process values (or the parameters named) read round after round.

#include "cli/CommandSet.h"

namespace Cli {

void addWatchCommand(CommandSet& commands);

}  // namespace Cli
