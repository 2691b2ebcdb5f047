// Failures, line settings and port handling of the link against the virtual sensor.

#include <gtest/gtest.h>

#include "SensorOnPty.h"

namespace {

using LinkTest::failureKind;
using LinkTest::SensorTest;
using Kind = Modbus::LinkError::Kind;

constexpr int kIdentity = 101;

// The link calls here share process-wide settings, so a Config call holds for the transactions
// after it until the next one. startSensor has to leave those settings pointing at the new sensor,
// as several tests read straight after it; a test that wants a mismatch therefore calls Config
// after startSensor, not before.
class Failures : public SensorTest {
 protected:
  Kind identityReadFailure() {
    return failureKind([] { Modbus::Read("string", kIdentity, 14); });
  }
};

TEST_F(Failures, MissingPort) {
  startSensor(LinkTest::sensorConfig());
  Modbus::Config("/dev/kvs-no-such-port", 7, 19200, "E", 1, 0, LinkTest::kNoAnswerTimeout);
  EXPECT_EQ(identityReadFailure(), Kind::PortUnavailable);
  Modbus::Config("Not Connected", 7, 19200, "E", 1, 0, LinkTest::kNoAnswerTimeout);
  EXPECT_EQ(identityReadFailure(), Kind::PortUnavailable);
}

TEST_F(Failures, AnswerFaultsOfTheSensor) {
  struct Case {
    Sim::Fault fault;
    Kind kind;
  };
  // Two faults share BadAnswer: with a wrong checksum or another slave's address something did
  // arrive, but it can't be used. Timeout is kept for silence, ExceptionAnswer for a well-formed
  // refusal.
  for (const Case c : {Case{Sim::Fault::Silent, Kind::Timeout},
                       Case{Sim::Fault::ExceptionAnswer, Kind::ExceptionAnswer},
                       Case{Sim::Fault::BadChecksum, Kind::BadAnswer},
                       Case{Sim::Fault::OtherAddress, Kind::BadAnswer}}) {
    auto config = LinkTest::sensorConfig();
    config.fault = c.fault;
    startSensor(config);
    EXPECT_EQ(identityReadFailure(), c.kind) << static_cast<int>(c.fault);
    EXPECT_EQ(sensor_->requests().size(), 1U);
    // A time-out leaves the port open, so it is released here before the next pass starts a sensor
    // of its own.
    Modbus::disconnectInstrument();
  }
}

TEST_F(Failures, ExceptionAnswerCarriesTheCode) {
  auto config = LinkTest::sensorConfig();
  config.fault = Sim::Fault::ExceptionAnswer;
  config.exceptionCode = 2;
  startSensor(config);
  try {
    Modbus::Write("uint16", 5, 0, std::int64_t{1});
    FAIL() << "exception answer accepted";
  } catch (const Modbus::LinkError& error) {
    EXPECT_EQ(error.kind(), Kind::ExceptionAnswer);
    EXPECT_NE(error.errorNumber(), 0);
  }
}

TEST_F(Failures, GarbageIsNeverAValue) {
  auto config = LinkTest::sensorConfig();
  config.fault = Sim::Fault::Garbage;
  startSensor(config);
  for (int i = 0; i < 5; ++i) {
    // Only the exception's type is checked, not its kind; what counts is that no float comes back.
    // Five rounds also cover reads that follow an earlier garbage answer.
    EXPECT_THROW(Modbus::Read("float", 300, 0), Modbus::LinkError);
  }
}

TEST_F(Failures, MismatchedLineSettingsTimeOut) {
  startSensor(LinkTest::sensorConfig(7, 19200, 'E'));
  const std::string port = sensor_->devicePath();
  struct Case {
    int baudrate;
    const char* parity;
    int address;
  };
  // Each case departs from the sensor's 7, 19200, E in one setting, so a time-out can't be put
  // down to a second mismatch.
  for (const Case c :
       {Case{9600, "E", 7}, Case{19200, "N", 7}, Case{19200, "O", 7}, Case{19200, "E", 8}}) {
    Modbus::Config(port, c.address, c.baudrate, c.parity, 1, 0, LinkTest::kNoAnswerTimeout);
    EXPECT_EQ(identityReadFailure(), Kind::Timeout) << c.baudrate << c.parity << c.address;
  }
  // The sensor records requests it does not answer. Four unanswered entries for four reads show
  // that the requests did go out, once each, and that silence, not a failed send, made the
  // time-outs.
  const auto seen = sensor_->requests();
  ASSERT_EQ(seen.size(), 4U);
  for (const auto& request : seen) EXPECT_FALSE(request.answered);
}

TEST_F(Failures, NewSettingsTakeEffectOnTheNextTransaction) {
  startSensor(LinkTest::sensorConfig(7, 9600, 'O'));
  const std::string port = sensor_->devicePath();
  Modbus::Config(port, 7, 19200, "O", 1, 0, LinkTest::kNoAnswerTimeout);
  EXPECT_EQ(identityReadFailure(), Kind::Timeout);
  // No disconnect in between: the time-out has left the port open at 19200 baud, and this read
  // succeeds only if the link brings the line to 9600 first.
  Modbus::Config(port, 7, 9600, "O", 2, 0, LinkTest::kTimeout);  // stop bits go unchecked
  EXPECT_NO_THROW(Modbus::Read("string", kIdentity, 14));
}

TEST_F(Failures, ReopeningWithTheSameEvenParityWorks) {
  startSensor(LinkTest::sensorConfig(7, 19200, 'E'));
  // The sensor holds its end of the pty throughout, so rounds 1 and 2 open a line that round 0 has
  // already set to even parity.
  for (int round = 0; round < 3; ++round) {
    EXPECT_NO_THROW(Modbus::Read("string", kIdentity, 14)) << round;
    Modbus::disconnectInstrument();
  }
}

TEST_F(Failures, RecoversAfterARejectedAnswer) {
  startSensor(LinkTest::sensorConfig());
  Modbus::Config(sensor_->devicePath(), 7, 19200, "E", 1, 0, LinkTest::kTimeout);
  Modbus::Write("uint16", 10, 0, std::int64_t{3});
  Modbus::Config(sensor_->devicePath(), 8, 19200, "E", 1, 0, LinkTest::kNoAnswerTimeout);
  EXPECT_EQ(identityReadFailure(), Kind::Timeout);
  Modbus::Config(sensor_->devicePath(), 7, 19200, "E", 1, 0, LinkTest::kTimeout);
  EXPECT_EQ(std::get<std::int64_t>(Modbus::Read("uint16", 10, 0)), 3);
}

TEST_F(Failures, BadLineSettingsSendNothing) {
  startSensor(LinkTest::sensorConfig());
  const std::string port = sensor_->devicePath();
  // Config takes unusable values without complaint; the refusal comes with the transaction. Each
  // Config below spoils one setting and puts the previous one right again.
  Modbus::Config(port, 7, 19200, "E", std::string(Modbus::kStopBitsMarker), 0,
                 LinkTest::kNoAnswerTimeout);
  EXPECT_EQ(identityReadFailure(), Kind::BadSetting);
  Modbus::Config(port, 7, 19200, "E", 3, 0, LinkTest::kNoAnswerTimeout);
  EXPECT_EQ(identityReadFailure(), Kind::BadSetting);
  Modbus::Config(port, 7, 19200, "X", 1, 0, LinkTest::kNoAnswerTimeout);
  EXPECT_EQ(identityReadFailure(), Kind::BadSetting);
  Modbus::Config(port, 7, 12345, "E", 1, 0, LinkTest::kNoAnswerTimeout);
  EXPECT_EQ(identityReadFailure(), Kind::BadSetting);
  Modbus::Config(port, 300, 19200, "E", 1, 0, LinkTest::kNoAnswerTimeout);
  EXPECT_EQ(identityReadFailure(), Kind::BadSetting);
  Modbus::Config(port, 0, 19200, "E", 1, 0, LinkTest::kNoAnswerTimeout);  // a broadcast
  EXPECT_EQ(identityReadFailure(), Kind::BadSetting);
  // Address 0 is still in force. Modbus knows broadcast writes, which get no answer, but this link
  // refuses the write just as it refused the read.
  EXPECT_EQ(failureKind([] { Modbus::Write("uint16", 10, 0, std::int64_t{1}); }), Kind::BadSetting);
  EXPECT_TRUE(sensor_->requests().empty());
}

// What a person reading a command's error sees.
TEST_F(Failures, MessagesNameTheProblem) {
  auto config = LinkTest::sensorConfig();
  config.fault = Sim::Fault::ExceptionAnswer;
  config.exceptionCode = 2;
  startSensor(config);
  const std::string port = sensor_->devicePath();
  struct Case {
    const char* comport;
    int slave;
    Modbus::StopBitsValue stopbits;
    Modbus::ByteOrderValue byteorder;
    const char* type;
    std::string expected;
  };
  // Only the last case gets an answer from the sensor, exception 2; the others fail before that.
  // The byte order case reads a float, a value put together from two registers, so that the order
  // matters.
  const std::vector<Case> cases{
      {"/dev/kvs-no-such-port", 7, 1, 0, "string", "No such port: /dev/kvs-no-such-port"},
      {"", 7, std::string(Modbus::kStopBitsMarker), 0, "string",
       "Stop bits \"Not valid!\" not accepted: not 1 or 2"},
      {"", 7, 1, std::string(Modbus::kByteOrderMarker), "float",
       "Byte order \"Not valid\" not accepted: not a byte order code (0 to 3)"},
      {"", 0, 1, 0, "string", "Slave address 0 not accepted: not a slave address (1 to 247)"},
      {"", 7, 1, 0, "string", "Exception 2: illegal data address (slave 7 on " + port + ")"},
  };
  for (const auto& c : cases) {
    Modbus::Config(*c.comport ? c.comport : port, c.slave, 19200, "E", c.stopbits, c.byteorder,
                   LinkTest::kTimeout);
    try {
      Modbus::Read(c.type, kIdentity, 14);
      ADD_FAILURE() << c.expected;
    } catch (const Modbus::LinkError& error) {
      EXPECT_EQ(std::string(error.what()), c.expected);
    }
  }
  // The sensor's exception fault plays no part at address 8, as it stays silent for another slave.
  // The 50 ms in the text is kNoAnswerTimeout.
  Modbus::Config(port, 8, 19200, "E", 1, 0, LinkTest::kNoAnswerTimeout);
  try {
    Modbus::Read("string", kIdentity, 14);
    ADD_FAILURE() << "slave 8 answered";
  } catch (const Modbus::LinkError& error) {
    EXPECT_EQ(std::string(error.what()), "No answer from slave 8 on " + port + " within 50 ms");
  }
}

TEST_F(Failures, PortStaysOpenUntilDisconnected) {
  startSensor(LinkTest::sensorConfig());
  const std::string port = sensor_->devicePath();
  const int sensorsOwn = LinkTest::openDescriptorsOn(port);  // the sensor holds its end too
  Modbus::Config(port, 7, 19200, "E", 1, 0, LinkTest::kTimeout);
  EXPECT_EQ(LinkTest::openDescriptorsOn(port), sensorsOwn) << "Config opens nothing";
  EXPECT_TRUE(sensor_->requests().empty());

  Modbus::Read("string", kIdentity, 14);
  Modbus::Read("string", kIdentity, 14);
  // Two reads but one more descriptor: the second read uses the port the first one opened.
  EXPECT_EQ(LinkTest::openDescriptorsOn(port), sensorsOwn + 1);

  Modbus::disconnectInstrument();
  EXPECT_EQ(LinkTest::openDescriptorsOn(port), sensorsOwn);
  EXPECT_NO_THROW(Modbus::disconnectInstrument());  // nothing open: nothing to release
}

TEST_F(Failures, RejectedAnswerClosesThePortTimeOutKeepsIt) {
  auto config = LinkTest::sensorConfig();
  config.fault = Sim::Fault::BadChecksum;
  startSensor(config);
  const std::string port = sensor_->devicePath();
  const int sensorsOwn = LinkTest::openDescriptorsOn(port);
  // After a rejected answer the count is back at the baseline, so the link has closed the port.
  // The next read opens it again, and its time-out leaves the count one higher.
  EXPECT_EQ(identityReadFailure(), Kind::BadAnswer);
  EXPECT_EQ(LinkTest::openDescriptorsOn(port), sensorsOwn);

  Modbus::Config(port, 9, 19200, "E", 1, 0, LinkTest::kNoAnswerTimeout);  // nobody answers slave 9
  EXPECT_EQ(identityReadFailure(), Kind::Timeout);
  EXPECT_EQ(LinkTest::openDescriptorsOn(port), sensorsOwn + 1);
}

}  // namespace
