#include "cli/Interrupt.h"

#include "link/ConverterLatency.h"

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <mutex>
#else
#include <csignal>
#endif

namespace Cli {
namespace {

#ifdef _WIN32

// The console calls the handler on a thread of its own.
std::atomic<int> gInterrupts{0};
// Within the time the system gives a process whose console window is closed.
constexpr DWORD kCloseGraceMs = 4500;

void countInterrupt() {
  int seen = gInterrupts.load();
  while (seen < 2 && !gInterrupts.compare_exchange_weak(seen, seen + 1)) {
  }
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      countInterrupt();
      return TRUE;
    case CTRL_CLOSE_EVENT:
      // The console window is being closed: the system ends the process as soon as this
      // returns, or after about five seconds. Until then the operation winds down as after
      // Ctrl-C (a file being written is completed or removed), and the process ends itself.
      countInterrupt();
      ::Sleep(kCloseGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

void installHandler() {
  // Added twice, the handler would count each Ctrl-C twice.
  static std::once_flag installed;
  std::call_once(installed, [] { ::SetConsoleCtrlHandler(onConsoleEvent, TRUE); });
}

int interruptCount() {
  return gInterrupts.load();
}

#else

volatile std::sig_atomic_t gInterrupts = 0;

extern "C" void onSigint(int) {
  if (gInterrupts < 2) gInterrupts = gInterrupts + 1;
}

void installHandler() {
  struct sigaction action {};
  action.sa_handler = onSigint;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking read in the prompt returns on Ctrl-C
  sigaction(SIGINT, &action, nullptr);
}

int interruptCount() {
  return gInterrupts;
}

#endif

}  // namespace

void installInterruptHandler() {
  // The other signals that end the process put the latency timer back before they do.
  Modbus::giveBackLowLatencyOnSignals();
  installHandler();
}

bool interrupted() {
  return interruptCount() != 0;
}

bool interruptedTwice() {
  return interruptCount() >= 2;
}

}  // namespace Cli
