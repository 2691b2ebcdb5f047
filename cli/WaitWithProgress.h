#pragma once
// Waits for a core operation on its worker thread while drawing its progress line. The core's
// backup, review and restore loops cannot be stopped half-way, so Ctrl-C ends the process
// (exit 130) after `interruptNote`; the operating system releases the port.

#include <functional>
#include <string>

#include "cli/Progress.h"
#include "cli/Worker.h"

namespace Cli {

void waitWithProgress(Worker& worker, Progress& progress, const std::function<std::string()>& line,
                      const std::string& interruptNote);

}  // namespace Cli
