// Serial ports on Windows: the port list, the open check and its sentences, and the link through
// a COM port. A virtual sensor is reached where KVS_TEST_SENSOR_PORT names a COM port that leads
// to one (scripts/windows/test maps COM12 under wine to the pseudo-terminal of a sensor at address
// 3, 19200 baud, even parity). Wine sets any line settings on a pseudo-terminal, so a port that
// refuses them is tested in OpenFailureTest.cpp.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "link/Link.h"
#include "link/Modbus.h"
#include "link/Ports.h"

namespace {

using Kind = Modbus::LinkError::Kind;

// Far above any port Windows gives out.
constexpr const char* kMissingPort = "COM250";
constexpr int kSensorSlave = 3;
constexpr int kIdentityAddress = 101;
constexpr long kIdentityBytes = 14;
// Generous where an answer is expected; short where none is.
constexpr double kAnswerTimeout = 0.5;
constexpr double kNoAnswerTimeout = 0.1;

std::optional<std::string> sensorPort() {
  const char* port = std::getenv("KVS_TEST_SENSOR_PORT");
  if (port == nullptr || *port == '\0') return std::nullopt;
  return std::string(port);
}

Modbus::LinkSettings settingsFor(const std::string& port, int slave, double timeout) {
  Modbus::LinkSettings settings;
  settings.comport = port;
  settings.MBadress = slave;
  settings.baudrate = 19200;
  settings.parity = "E";
  settings.MBTimeout = timeout;
  return settings;
}

struct Failure {
  Kind kind;
  std::string what;
};

std::optional<Failure> failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Modbus::LinkError& error) {
    return Failure{error.kind(), error.what()};
  }
  return std::nullopt;
}

TEST(WindowsPorts, OpenFailuresSaySoInWords) {
  const struct {
    DWORD error;
    std::string expected;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, "No such port: COM12"},
      {ERROR_PATH_NOT_FOUND, "No such port: COM12"},
      {ERROR_ACCESS_DENIED, "Port COM12 is busy (another program uses it)"},
      {ERROR_SHARING_VIOLATION, "Port COM12 is busy (another program uses it)"},
      {ERROR_GEN_FAILURE, "Port COM12 does not respond (converter unplugged? plug it in again): "},
      {ERROR_DEVICE_NOT_CONNECTED,
       "Port COM12 does not respond (converter unplugged? plug it in again): "},
      {ERROR_INVALID_FUNCTION, "COM12 is not a serial port"},
      {ERROR_NOT_ENOUGH_MEMORY, "Cannot open port COM12: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const std::string message = Modbus::portOpenFailure(R"(\\.\COM12)", static_cast<int>(c.error));
    EXPECT_EQ(message.substr(0, c.expected.size()), c.expected);
    // The system's sentence follows where the code has no sentence of its own.
    if (c.expected.back() == ' ') {
      EXPECT_GT(message.size(), c.expected.size() + 3) << message;
    }
    EXPECT_EQ(message.find("dialout"), std::string::npos) << message;
  }
}

TEST(WindowsPorts, CheckNamesTheProblem) {
  for (const std::string name : {"COM250", "com250", "COM250:", R"(\\.\COM250)"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Modbus::checkPortOpenable(name), "No such port: COM250");
  }
  EXPECT_EQ(Modbus::checkPortOpenable("NUL"), "NUL is not a serial port");

  const auto file = std::filesystem::temp_directory_path() / "kvs-link-not-a-port.txt";
  std::ofstream(file) << "not a port";
  EXPECT_EQ(Modbus::checkPortOpenable(file.string()), file.string() + " is not a serial port");
  std::filesystem::remove(file);
}

TEST(WindowsPorts, ListInCountingOrderWithTheirDetails) {
  const std::vector<std::string> names = Modbus::getComport();
  EXPECT_TRUE(
      std::is_sorted(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return Modbus::detail::portNameLess(a, b);
      }));
  const std::vector<Modbus::PortInfo> ports = Modbus::listPorts();
  ASSERT_EQ(ports.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(ports[i].name, names[i]);
    EXPECT_EQ(Modbus::portDisplayName(names[i]), names[i]) << "listed by its short name";
  }
}

// libmodbus sets no errno when the port does not open on Windows: a time-out left over from an
// earlier call must not make a missing port look like a silent sensor.
TEST(WindowsPorts, AMissingPortIsNeverATimeOut) {
  Modbus::Link link(settingsFor(kMissingPort, kSensorSlave, kNoAnswerTimeout));
  for (const int left : {0, ETIMEDOUT, EINVAL}) {
    SCOPED_TRACE(left);
    errno = left;
    ::SetLastError(0);
    const auto failure = failureOf([&] { link.read("string", kIdentityAddress, kIdentityBytes); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, Kind::PortUnavailable);
    EXPECT_EQ(failure->what, "No such port: COM250");
  }
}

// A device that opens but is no serial port (here the null device) is named as such.
TEST(WindowsPorts, ADeviceThatIsNoSerialPortIsSaidSo) {
  Modbus::Link link(settingsFor("NUL", kSensorSlave, kNoAnswerTimeout));
  const auto failure = failureOf([&] { link.read("string", kIdentityAddress, kIdentityBytes); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind, Kind::PortUnavailable);
  EXPECT_EQ(failure->what, "NUL is not a serial port");
}

TEST(WindowsPorts, BaudRatesTheLibraryCannotSetAreRefusedBeforeOpening) {
  // 1800 baud is a line speed, but the serial library would open the port at 9600 for it.
  Modbus::LinkSettings settings = settingsFor(kMissingPort, kSensorSlave, kNoAnswerTimeout);
  settings.baudrate = 1800;
  Modbus::Link link(settings);
  const auto failure = failureOf([&] { link.read("string", kIdentityAddress, kIdentityBytes); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind, Kind::BadSetting);
  EXPECT_EQ(failure->what, "Baud rate 1800 not supported on this system");
}

class SensorPort : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto port = sensorPort();
    if (!port) GTEST_SKIP() << "KVS_TEST_SENSOR_PORT names no COM port with a virtual sensor";
    port_ = Modbus::portDisplayName(*port);
  }
  std::string port_;
};

// COM10 and above open only in the device namespace; every spelling reaches the port, and
// messages and the trace name it by its short name.
TEST_F(SensorPort, EverySpellingReachesTheSensor) {
  std::string lower = port_;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const std::string& spelling : {port_, lower, port_ + ":", R"(\\.\)" + port_}) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(Modbus::checkPortOpenable(spelling), std::nullopt);
    Modbus::Link link(settingsFor(spelling, kSensorSlave, kAnswerTimeout));
    std::vector<std::string> tracedPorts;
    link.setTrace([&](const Modbus::TraceEvent& event) { tracedPorts.push_back(event.port); });
    const auto identity = link.read("string", kIdentityAddress, kIdentityBytes);
    EXPECT_EQ(std::get<std::string>(identity).rfind("NPX-K4", 0), 0u);
    ASSERT_FALSE(tracedPorts.empty());
    for (const auto& traced : tracedPorts) EXPECT_EQ(traced, port_);
    link.disconnect();
  }
}

TEST_F(SensorPort, SilenceIsATimeOutNamedByTheShortName) {
  Modbus::Link link(settingsFor(R"(\\.\)" + port_, kSensorSlave + 1, kNoAnswerTimeout));
  const auto failure = failureOf([&] { link.read("string", kIdentityAddress, kIdentityBytes); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind, Kind::Timeout);
  EXPECT_EQ(failure->what, "No answer from slave 4 on " + port_ + " within 100 ms");
  // The port stays usable: the sensor answers on the same link.
  link.configure(settingsFor(R"(\\.\)" + port_, kSensorSlave, kAnswerTimeout));
  EXPECT_NO_THROW(link.read("string", kIdentityAddress, kIdentityBytes));
}

}  // namespace
