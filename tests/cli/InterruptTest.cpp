// However kvs-scan ends while an operation holds the port (a second Ctrl-C, SIGTERM, SIGHUP, the
// first Ctrl-C of an operation that cannot stop half-way), the converter's latency timer that the
// link lowered is put back: the converter would keep it after the process.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <sstream>
#include <thread>

#include "cli/RunWithProgress.h"
#include "link/ConverterLatency.h"
#include "tests/support/FakeTtyClass.h"

namespace Cli {
namespace {

using namespace std::chrono_literals;

class InterruptedOperation : public ::testing::Test {
 protected:
  InterruptedOperation() : tty_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

  // In the child: an operation whose worker lowers the timer and then stays in one long attempt,
  // as a detection does, while the signals in `signals` come one after the other.
  [[noreturn]] void runAndSignal(bool canStop, std::vector<int> signals) {
    std::atomic<bool> held{false};
    Modbus::LowLatency lowered(tty_.ttyClass());
    Operation operation;
    operation.work = [&] {
      lowered.request(-1, tty_.linkedPort());
      held = true;
      std::this_thread::sleep_for(30s);
    };
    operation.status = [](int) { return std::string("working"); };
    if (canStop) operation.stop = [] {};
    operation.interruptNote = [] { return std::string("interrupted"); };
    std::thread sender([&, signals] {
      while (!held) std::this_thread::yield();
      std::fprintf(stderr, "timer %s\n", tty_.timerText().c_str());
      for (const int signal : signals) {
        ::kill(::getpid(), signal);
        std::this_thread::sleep_for(300ms);
      }
    });
    sender.detach();
    std::ostringstream shown;
    Progress progress(shown, false);
    runWithProgress(progress, operation);
    std::_Exit(0);  // not reached: the operation never ends of itself
  }

  testsupport::FakeTtyClass tty_;
};

TEST_F(InterruptedOperation, EveryWayOfEndingPutsTheTimerBack) {
  struct Case {
    const char* what;
    bool canStop;
    std::vector<int> signals;
    int exitCode;   // when it ends itself
    int endSignal;  // when the signal ends it
  };
  const Case cases[] = {
      {"Ctrl-C twice during a search", true, {SIGINT, SIGINT}, 130, 0},
      {"Ctrl-C during a backup", false, {SIGINT}, 130, 0},
      {"SIGTERM during a search", true, {SIGTERM}, 0, SIGTERM},
      {"SIGHUP during a backup", false, {SIGHUP}, 0, SIGHUP},
      {"Ctrl-C, then SIGTERM", true, {SIGINT, SIGTERM}, 0, SIGTERM},
  };
  for (const Case& c : cases) {
    tty_.setTimer("16\n");
    if (c.endSignal != 0)
      EXPECT_EXIT(runAndSignal(c.canStop, c.signals), ::testing::KilledBySignal(c.endSignal),
                  "timer 1\n")
          << c.what;
    else
      EXPECT_EXIT(runAndSignal(c.canStop, c.signals), ::testing::ExitedWithCode(c.exitCode),
                  "timer 1\n(.|\n)*interrupted")
          << c.what;
    EXPECT_EQ(tty_.timerText(), "16") << c.what;
  }
}

}  // namespace
}  // namespace Cli
