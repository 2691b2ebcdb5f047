#include "cli/Interrupt.h"

#include <csignal>

namespace Cli {
namespace {

volatile std::sig_atomic_t gInterrupts = 0;

extern "C" void onSigint(int) {
  if (gInterrupts < 2) gInterrupts = gInterrupts + 1;
}

}  // namespace

void installInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = onSigint;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking read in the prompt returns on Ctrl-C
  sigaction(SIGINT, &action, nullptr);
}

bool interrupted() {
  return gInterrupts != 0;
}

bool interruptedTwice() {
  return gInterrupts >= 2;
}

}  // namespace Cli
