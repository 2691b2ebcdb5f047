// The converter's latency timer as the kernel shows it in its tty class, read from a tree laid
// out like /sys/class/tty; lowered while a port is in use and given back afterwards. A port
// without a timer (the virtual sensor's pty) is left as it is.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "SensorOnPty.h"
#include "link/ConverterLatency.h"

namespace {

namespace fs = std::filesystem;

// A tty class with one converter, ttyUSB3, whose device node is a plain file, and a link to it
// as /dev/serial/by-id makes one.
class FakeTtyClass : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("kvs-latency-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "class" / "ttyUSB3" / "device");
    fs::create_directories(root_ / "dev" / "serial" / "by-id");
    std::ofstream(root_ / "dev" / "ttyUSB3").put('\0');
    fs::create_symlink(root_ / "dev" / "ttyUSB3",
                       root_ / "dev" / "serial" / "by-id" / "usb-Converter_A1-if00-port0");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path timerFile() const { return root_ / "class" / "ttyUSB3" / "device" / "latency_timer"; }
  void setTimer(const std::string& text) const { std::ofstream(timerFile()) << text; }
  std::string timerText() const {
    std::ifstream in(timerFile());
    std::string text;
    std::getline(in, text);
    return text;
  }
  std::string port() const { return (root_ / "dev" / "ttyUSB3").string(); }
  std::string linkedPort() const {
    return (root_ / "dev" / "serial" / "by-id" / "usb-Converter_A1-if00-port0").string();
  }
  fs::path ttyClass() const { return root_ / "class"; }

  fs::path root_;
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
  EXPECT_EQ(Modbus::detail::converterLatencyInUse((root_ / "dev" / "ttyUSB9").string(), ttyClass()),
            std::nullopt);
  EXPECT_EQ(timerText(), "16");
  fs::remove(timerFile());
  EXPECT_EQ(Modbus::detail::converterLatencyInUse(port(), ttyClass()), std::nullopt);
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
