#pragma once
// `kvs-scan backup`, `review` and `restore`: a sensor's whole parameter set against a backup
// file. Review and restore take the link settings and description file from the backup; link
// options given on the command line replace them.

#include "cli/CommandSet.h"

namespace Cli {

void addBackupCommands(CommandSet& commands);

}  // namespace Cli
