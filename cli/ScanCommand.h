#pragma once
// `kvs-scan scan PORT...`: the settings search on one or more ports at once, each on a link of its
// own, with progress and Ctrl-C.

#include "cli/CommandSet.h"

namespace Cli {

void addScanCommand(CommandSet& commands);

}  // namespace Cli
