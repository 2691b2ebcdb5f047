#pragma once
// kvs-scan move: a found sensor to other link settings, verified there (see discovery/Move.h).

#include "cli/CommandSet.h"

namespace Cli {

void addMoveCommand(CommandSet& commands);

}  // namespace Cli
