/*
 * Redraws the progress line about every 100 ms until the work is done or Ctrl-C ends the process.
 * A failure of the work is not rethrown here; it stays in the worker for join.
 */
#include "cli/WaitWithProgress.h"

#include <cstdlib>
#include <iostream>

#include "cli/ExitCodes.h"
#include "cli/Interrupt.h"

namespace Cli {

void waitWithProgress(Worker& worker, Progress& progress, const std::function<std::string()>& line,
                      const std::string& interruptNote) {
  installInterruptHandler();
  while (!worker.waitFor(std::chrono::milliseconds(100))) {
    if (interrupted()) {
      progress.clear();
      std::cout.flush();
      std::cerr << interruptNote << std::endl;
      // Runs no destructors: the Worker's would wait for the work to finish.
      std::_Exit(kExitInterrupted);
    }
    progress.show(line());
  }
  progress.clear();
}

}  // namespace Cli
