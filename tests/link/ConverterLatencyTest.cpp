// The converter's latency timer as the kernel shows it in its tty class, read from a tree laid
// out like /sys/class/tty; lowered while a port is in use and given back afterwards. A port
// without a timer (the virtual sensor's pty) is left as it is.

#include <fcntl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "SensorOnPty.h"
#include "link/ConverterLatency.h"
#include "tests/support/FakeTtyClass.h"

namespace {

namespace fs = std::filesystem;

class FakeTtyClass : public ::testing::Test, protected testsupport::FakeTtyClass {
 protected:
  FakeTtyClass()
      : testsupport::FakeTtyClass(::testing::UnitTest::GetInstance()->current_test_info()->name()) {
  }
};

TEST_F(FakeTtyClass, TheTimerIsFoundByTheNameAndThroughLinks) {
  EXPECT_EQ(Modbus::detail::latencyTimerFile(port(), ttyClass()), timerFile());
  EXPECT_EQ(Modbus::detail::latencyTimerFile(linkedPort(), ttyClass()), timerFile());
}

TEST_F(FakeTtyClass, OnlyAWholeNumberOfMillisecondsIsATimer) {
  struct Case {
    const char* text;
    std::optional<int> timer;
  };
  const Case cases[] = {{"16\n", 16}, {"1", 1},          {"0\n", 0},         {"255\n", 255},
                        {"256\n", {}}, {"-1\n", {}},     {"16 ms\n", {}},    {"\n", {}},
                        {"", {}},      {"0x10\n", {}},   {"99999999\n", {}}, {" 16\n", {}}};
  for (const auto& c : cases) {
    setTimer(c.text);
    EXPECT_EQ(Modbus::detail::readLatencyTimer(timerFile()), c.timer) << '"' << c.text << '"';
  }
  fs::remove(timerFile());
  EXPECT_EQ(Modbus::detail::readLatencyTimer(timerFile()), std::nullopt) << "no timer";
}

TEST_F(FakeTtyClass, AHighTimerIsLoweredWhileInUseAndGivenBack) {
  struct Case {
    const char* before;
    std::optional<int> inUse;
  };
  const Case cases[] = {{"16\n", 1}, {"2\n", 1}, {"1\n", 1}, {"0\n", 0}};
  for (const auto& c : cases) {
    setTimer(c.before);
    for (const std::string& name : {port(), linkedPort()}) {
      EXPECT_EQ(Modbus::detail::converterLatencyInUse(name, ttyClass()), c.inUse) << c.before;
      EXPECT_EQ(timerText() + "\n", c.before) << "not given back: " << name;
    }
    Modbus::LowLatency lowered(ttyClass());
    lowered.request(-1, linkedPort());
    EXPECT_EQ(Modbus::detail::readLatencyTimer(timerFile()), c.inUse) << c.before;
    lowered.restore();
    EXPECT_EQ(timerText() + "\n", c.before) << c.before;
    lowered.restore();  // twice does no harm
    EXPECT_EQ(timerText() + "\n", c.before) << c.before;
  }
}

TEST_F(FakeTtyClass, APortThatCannotBeOpenedOrHasNoTimerReportsNone) {
  setTimer("16\n");
  EXPECT_EQ(
      Modbus::detail::converterLatencyInUse((root() / "dev" / "ttyUSB9").string(), ttyClass()),
      std::nullopt);
  EXPECT_EQ(timerText(), "16");
  fs::remove(timerFile());
  EXPECT_EQ(Modbus::detail::converterLatencyInUse(port(), ttyClass()), std::nullopt);
}

// ---- the end of the process ---------------------------------------------------------------
// The converter keeps its timer after the process has ended. Whichever way the process ends while
// a port is open, with the timer lowered, the timer is put back.

// In a child process: the timer of `tty` lowered, on a thread of its own when `onWorker` (as the
// scan's worker holds the port); says so on stderr.
void lowerAndHold(const testsupport::FakeTtyClass& tty, bool onWorker) {
  rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT and SIGABRT would leave a core file
  static Modbus::LowLatency lowered(tty.ttyClass());
  std::atomic<bool> held{false};
  const auto hold = [&] {
    lowered.request(-1, tty.linkedPort());
    held = true;
    if (onWorker) std::this_thread::sleep_for(std::chrono::seconds(30));
  };
  std::thread worker;
  if (onWorker)
    worker = std::thread(hold);
  else
    hold();
  while (!held) std::this_thread::yield();
  std::fprintf(stderr, "timer %s\n", tty.timerText().c_str());
  if (worker.joinable()) worker.detach();
}

TEST_F(FakeTtyClass, EverySignalThatEndsTheProcessPutsTheTimerBackFirst) {
  struct Case {
    int signal;
    bool onWorker;
  };
  const Case cases[] = {{SIGTERM, false}, {SIGTERM, true},  {SIGHUP, true},   {SIGINT, true},
                        {SIGQUIT, true},  {SIGPIPE, false}, {SIGABRT, false}, {SIGUSR1, true}};
  for (const Case& c : cases) {
    setTimer("16\n");
    EXPECT_EXIT(
        {
          Modbus::giveBackLowLatencyOnSignals();
          lowerAndHold(*this, c.onWorker);
          ::kill(::getpid(), c.signal);
          std::this_thread::sleep_for(std::chrono::seconds(30));
          std::_Exit(0);
        },
        ::testing::KilledBySignal(c.signal), "timer 1\n")
        << strsignal(c.signal);
    EXPECT_EQ(timerText(), "16") << strsignal(c.signal);
  }
}

TEST_F(FakeTtyClass, ASignalTheProcessHandlesOrIgnoresIsLeftToIt) {
  setTimer("16\n");
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);  // as nohup leaves it
        Modbus::giveBackLowLatencyOnSignals();
        lowerAndHold(*this, false);
        ::raise(SIGHUP);
        std::fprintf(stderr, "still running, timer %s\n", timerText().c_str());
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(3), "timer 1\nstill running, timer 1\n");
}

// A program that ends with std::_Exit while a worker still holds the port (the window closed
// during a scan, a second Ctrl-C) gives the timer back first; nothing is lowered after that.
TEST_F(FakeTtyClass, ASuddenEndGivesTheTimerBackAndLowersNoMore) {
  for (const bool onWorker : {false, true}) {
    setTimer("16\n");
    EXPECT_EXIT(
        {
          lowerAndHold(*this, onWorker);
          Modbus::giveBackLowLatency();
          std::fprintf(stderr, "given back, timer %s\n", timerText().c_str());
          Modbus::LowLatency again(ttyClass());
          again.request(-1, port());
          std::fprintf(stderr, "asked again, timer %s\n", timerText().c_str());
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "timer 1\ngiven back, timer 16\nasked again, timer 16\n")
        << (onWorker ? "on a worker" : "on the main thread");
    EXPECT_EQ(timerText(), "16");
  }
}

// A pseudo-terminal has neither the driver's flag nor a timer: asking changes nothing on it.
TEST(ConverterLatency, APtyIsLeftAsItIs) {
  Sim::VirtualSensor sensor(LinkTest::sensorConfig());
  sensor.start();
  const std::string port = sensor.devicePath();
  EXPECT_EQ(Modbus::converterLatencyMs(port), std::nullopt);
  EXPECT_EQ(Modbus::converterLatencyInUse(port), std::nullopt);
  const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_NE(fd, -1);
  termios before{};
  ::tcgetattr(fd, &before);
  Modbus::LowLatency lowered;
  lowered.request(fd, port);
  lowered.restore();
  termios after{};
  ::tcgetattr(fd, &after);
  ::close(fd);
  EXPECT_EQ(before.c_cflag, after.c_cflag);
  EXPECT_EQ(before.c_iflag, after.c_iflag);
}

}  // namespace
