#include "cli/RunWithProgress.h"

#include <chrono>
#include <cstdlib>
#include <iostream>

#include "cli/ExitCodes.h"
#include "cli/Interrupt.h"
#include "cli/Worker.h"
#include "link/ConverterLatency.h"

namespace Cli {
namespace {

[[noreturn]] void endNow(Progress& progress, const Operation& operation) {
  progress.clear();
  std::cout.flush();
  if (operation.interruptNote) std::cerr << operation.interruptNote() << std::endl;
  // The system releases the port, but the converter keeps a timer the link lowered.
  Modbus::giveBackLowLatency();
  std::_Exit(kExitInterrupted);
}

}  // namespace

Ended runWithProgress(Progress& progress, const Operation& operation) {
  installInterruptHandler();
  Worker worker(operation.work);
  bool stopping = false;
  while (!worker.waitFor(std::chrono::milliseconds(100))) {
    if (interrupted() && (!operation.stop || interruptedTwice())) endNow(progress, operation);
    if (interrupted() && !stopping) {
      stopping = true;
      operation.stop();
      progress.show("Interrupted: waiting for the current attempt to end (Ctrl-C again: quit now)",
                    true);
    }
    if (!stopping) progress.show(operation.status(progress.columns()));
  }
  progress.clear();
  // Comes after the clear, because a failure of the work is rethrown here.
  worker.join();
  return stopping ? Ended::Stopped : Ended::Done;
}

}  // namespace Cli
