// Closing the main window while a scan runs ends the program at once and cleanly, although the
// worker is still inside its search.

#include <gtest/gtest.h>

#include <QToolButton>
#include <cstdio>
#include <iostream>
#include <thread>

#include "GuiTestSupport.h"
#include "app/TitleBar.h"

namespace {

using namespace GuiTest;
using namespace std::chrono_literals;
using ClassDefinition::Sensor;

void closeDuringScan() {
  // Held in a buffer until flushed: what the program wrote must not be lost at the sudden end.
  static char buffer[4096];
  std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
  GUI::Services services = GUI::defaultServices();
  services.ports = [] { return std::vector<std::string>{}; };
  // A search busy in an attempt that does not test the flag for a long while.
  services.search = [](Sensor& Device) {
    Device.Counter = 1;
    std::this_thread::sleep_for(60s);
    return SupportFunctions::SearchOutcome{};
  };
  auto window = GUI::SetLayout({"Not Connected"});
  Sensor Device("not yet defined", "not yet definded", 247);
  GUI::MainLoop loop(*window, Device, {"Not Connected"}, services);
  click(*window, "StartScan");
  loop.pass();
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

TEST(CloseDuringScan, EndsTheProgramAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(closeDuringScan(), ::testing::ExitedWithCode(0), "left the loop");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "did not wait for the worker";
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
