// Closing the main window while a scan runs ends the program at once and cleanly, although the
// worker is still inside its search.

#include <gtest/gtest.h>

#include <QToolButton>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include "GuiTestSupport.h"
#include "app/TitleBar.h"
#include "link/ConverterLatency.h"
#include "tests/support/FakeTtyClass.h"

namespace {

using namespace GuiTest;
using namespace std::chrono_literals;
using ClassDefinition::Sensor;

// `tty`: a tree laid out like the kernel's tty class (testsupport::FakeTtyClass), whose
// converter's latency timer the search lowers, as the link does on a real converter.
void closeDuringScan(const std::filesystem::path& tty) {
  // Held in a buffer until flushed: what the program wrote must not be lost at the sudden end.
  static char buffer[4096];
  std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
  GUI::Services services = GUI::defaultServices();
  services.ports = [] { return std::vector<std::string>{}; };
  // A search busy in an attempt that does not test the flag for a long while.
  static Modbus::LowLatency lowered(tty / "class");
  std::atomic<bool> holding{false};
  services.search = [&tty, &holding](Sensor& Device) {
    Device.Counter = 1;
    lowered.request(-1, (tty / "dev" / "ttyUSB3").string());
    holding = true;
    std::this_thread::sleep_for(60s);
    return SupportFunctions::SearchOutcome{};
  };
  auto window = GUI::SetLayout({"Not Connected"});
  Sensor Device("not yet defined", "not yet definded", 247);
  GUI::MainLoop loop(*window, Device, {"Not Connected"}, services);
  click(*window, "StartScan");
  loop.pass();
  while (!holding) std::this_thread::yield();
  std::fprintf(stderr, "timer %s\n", testsupport::FakeTtyClass::timerTextIn(tty).c_str());
  window->titleBar()->closeButton()->click();
  while (loop.pass()) {
  }
  window->close();
  std::fputs("left the loop\n", stderr);
  loop.leave();
  // Not reached while the worker runs; a return here would tear the record down under it.
  std::cerr << "leave returned" << std::flush;
  std::abort();
}

// The converter keeps the latency timer the search lowered after the program has ended, so the
// sudden end puts it back first.
TEST(CloseDuringScan, EndsTheProgramAtOnceAndPutsTheLatencyTimerBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The program run again for the death test finds the parent's tree through the environment.
  constexpr const char* kTreeVariable = "KVS_TEST_CLOSE_DURING_SCAN_TTY";
  const char* inherited = std::getenv(kTreeVariable);
  std::optional<testsupport::FakeTtyClass> tty;
  if (inherited == nullptr) {
    tty.emplace("CloseDuringScan");
    tty->setTimer("16\n");
    ::setenv(kTreeVariable, tty->root().c_str(), 1);
  }
  const std::filesystem::path tree = inherited != nullptr ? inherited : tty->root();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(closeDuringScan(tree), ::testing::ExitedWithCode(0), "timer 1\n(.|\n)*left the loop");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "did not wait for the worker";
  ::unsetenv(kTreeVariable);
  EXPECT_EQ(tty->timerText(), "16");
}

TEST(CloseDuringScan, LeaveReturnsWhenNoWorkerRuns) {
  auto window = GUI::SetLayout({"Not Connected"});
  Sensor Device("not yet defined", "not yet definded", 247);
  GUI::Services services = GUI::defaultServices();
  services.ports = [] { return std::vector<std::string>{}; };
  GUI::MainLoop loop(*window, Device, {"Not Connected"}, services);
  ASSERT_TRUE(loop.pass());
  loop.leave();
  SUCCEED();
}

}  // namespace
