// A write reaches the sensor once, whatever becomes of its answer: a failed write is reported with
// its own cause and never sent again (the sensor may have carried it out), and the answer to a
// write is never taken for a converter's echo.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimHarness.h"
#include "link/Link.h"
#include "sensor/SensorValue.h"
#include "sim/DeviceImage.h"

namespace {

using namespace SensorTests;
using Modbus::RegisterValue;

struct WriteCase {
  const char* name;
  Sim::Fault fault;
  bool echoingConverter;
  const char* identifier;  // in sensor-ladder.xml
  int address;
  RegisterValue value;
  const char* cause;  // empty: the write succeeds
};

void PrintTo(const WriteCase& c, std::ostream* out) {
  *out << c.name;
}

// The default link learns whether the converter echoes before its first write, as long as the
// object lives; what it learnt is forgotten with it (the next sensor may get the same port name).
struct EchoProbe {
  EchoProbe() {
    Modbus::defaultLink().setEcho(Modbus::Echo::Auto);  // nothing known of this converter yet
    Modbus::defaultLink().setEchoProbe(true);
  }
  ~EchoProbe() {
    Modbus::defaultLink().setEchoProbe(false);
    Modbus::defaultLink().setEcho(Modbus::Echo::Auto);  // what was learnt goes with the sensor
  }
};

class WriteOnce : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteOnce, ReachesTheSensorOnce) {
  const WriteCase& c = GetParam();
  Sim::Config config = simConfig(kLadder);
  config.fault = c.fault;
  config.echo = c.echoingConverter;
  const double timeout = c.fault == Sim::Fault::Silent ? kNoAnswerTimeout : kTimeout;
  SimSensor harness(config, {}, timeout);
  const EchoProbe probe;

  std::string failure;
  try {
    harness.sensor.WriteMB(c.identifier, c.value);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (*c.cause == '\0') {
    EXPECT_EQ(failure, "");
  } else {
    EXPECT_NE(failure.find(c.cause), std::string::npos) << failure;
    EXPECT_EQ(failure.find("echo"), std::string::npos) << "the converter is not to blame: " << failure;
  }
  EXPECT_EQ(harness.writesTo(c.address).size(), 1u);
  EXPECT_EQ(harness.requests(16).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WriteOnce,
    ::testing::Values(
        WriteCase{"Answered", Sim::Fault::None, false, "MB_U16_LENGTH", 360, std::int64_t{3}, ""},
        WriteCase{"AnsweredThroughAnEcho", Sim::Fault::None, true, "MB_U16_LENGTH", 360,
                  std::int64_t{3}, ""},
        WriteCase{"TextThroughAnEcho", Sim::Fault::None, true, "MB_TEXT_LENGTH", 310,
                  std::string("abcdef"), ""},
        WriteCase{"BadChecksum", Sim::Fault::BadChecksum, false, "MB_U16_LENGTH", 360,
                  std::int64_t{3}, "Invalid CRC"},
        WriteCase{"BadChecksumFloat", Sim::Fault::BadChecksum, false, "MB_FLOAT", 370, 1.5,
                  "Invalid CRC"},
        WriteCase{"BadChecksumTextWithLength", Sim::Fault::BadChecksum, false, "MB_TEXT_BOTH", 300,
                  std::string("abc"), "Invalid CRC"},
        WriteCase{"BadChecksumThroughAnEcho", Sim::Fault::BadChecksum, true, "MB_U16_LENGTH", 360,
                  std::int64_t{3}, "Invalid CRC"},
        WriteCase{"ExceptionAnswer", Sim::Fault::ExceptionAnswer, false, "MB_U16_LENGTH", 360,
                  std::int64_t{3}, "Exception 2"},
        WriteCase{"NoAnswer", Sim::Fault::Silent, false, "MB_FLOAT", 370, 1.5, "No answer"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteOnce, AccessCodeThroughAnEchoingConverterIsOneWrite) {
  Sim::Config config = simConfig(kRta);
  config.echo = true;
  SimSensor harness(config);
  const EchoProbe probe;
  ::setenv("KVS_ACCESS_CODE_SERVICE", "31415926", 1);
  const auto lines = linesOf([&] { harness.sensor.SetToService(); });
  ::unsetenv("KVS_ACCESS_CODE_SERVICE");
  EXPECT_EQ(lines, std::vector<std::string>{"Set to Service"});
  EXPECT_EQ(harness.requests(16).size(), 1u);
  EXPECT_EQ(harness.sim.lastAccessCode(), 31415926);
}

// Values as the sensor means them, written so that the sensor holds them: in byte orders 1 and 2
// the registers travel less significant byte first.
TEST(SensorValue, WrittenAsTheSensorMeansIt) {
  for (const int order : {0, 1, 2, 3}) {
    Sim::Config config = simConfig(kLadder);
    config.byteorder = order;
    SimSensor harness(config);
    harness.sensor.WriteMB("MB_TEXT_LENGTH",
                           ClassDefinition::wireValue("string", std::string("P1010"), order, 3));
    EXPECT_EQ(harness.sim.registers(310, 3), Sim::encodeText("P1010 ", 3, order)) << order;
    harness.sensor.WriteMB("MB_U16_LENGTH",
                           ClassDefinition::wireValue("uint16", std::int64_t{9}, order, 1));
    EXPECT_EQ(harness.sim.registers(360, 1), Sim::encodeNumber("uint16", 9, order)) << order;

    EXPECT_EQ(ClassDefinition::meantValue("string", harness.sensor.ReadMB("MB_TEXT_LENGTH"), order),
              RegisterValue{std::string("P1010 ")})
        << order;
    EXPECT_EQ(ClassDefinition::meantValue("uint16", harness.sensor.ReadMB("MB_U16_LENGTH"), order),
              RegisterValue{std::int64_t{9}})
        << order;
  }
}

}  // namespace
