// A virtual sensor that moves: writes to its own address, baud-rate, parity, stop-bit and
// byte-order parameters change where it answers, at once or on a restart, through the real link
// on the pseudo-terminal.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "dd/XMLReadDD.h"
#include "link/Modbus.h"
#include "sim/DeviceImage.h"
#include "sim/VirtualSensor.h"

namespace {

using Kind = Modbus::LinkError::Kind;

// A probe that meets silence waits out the whole timeout, so probes use the short one. Real
// answers must also arrive within it, or answersAt() would report a sensor that is there as gone.
constexpr double kAnswered = 1.0;
constexpr double kUnanswered = 0.1;

const std::string kNpx = std::string(KVS_FIXTURES_DIR) + "/Engine.NPX-K4_V15.00.00.xml";
const std::string kRta = std::string(KVS_FIXTURES_DIR) + "/Engine.RTA05_V2.03.00.xml";

// The description location is shared state in XMLReadDD, so it is set before each lookup. Text
// that does not begin with a number makes stol throw, which fails the test instead of giving a
// wrong register.
long addressOf(const std::string& dd, const std::string& identifier) {
  XMLReadDD::setDDlocation(dd);
  return std::stol(
      XMLReadDD::getParameterAttributeZandel(identifier, "ModbusOptions", "Address").value());
}

// The settings the host uses for one exchange, kept apart from the sensor's own so that a test can
// try the old place and the new one in turn.
struct At {
  int address;
  int baudrate;
  const char* parity;
  int byteorder = 0;
};

// read(), write() and answersAt() set up the link through point() before each exchange, so none of
// them depends on settings an earlier call left behind.
class MovingSensor : public ::testing::Test {
 protected:
  void TearDown() override {
    // The link is dropped before the sensor whose device path it uses. Two tests also call
    // TearDown() themselves before a further start(), so both steps must bear being repeated by
    // the framework.
    Modbus::disconnectInstrument();
    sensor_.reset();
  }

  void start(const std::string& dd, Sim::ApplyMode apply,
             Sim::MovedAnswer answer = Sim::MovedAnswer::FromOld, bool revert = false,
             int byteorder = 0) {
    Sim::Config config;
    config.ddFile = dd;
    // Address, baud rate and parity must match kFactory, through which the tests reach a fresh
    // sensor.
    config.address = 247;
    config.baudrate = 19200;
    config.parity = 'E';
    config.byteorder = byteorder;
    config.apply = apply;
    config.movedAnswer = answer;
    config.revertOnRestart = revert;
    dd_ = dd;
    sensor_ = std::make_unique<Sim::VirtualSensor>(config);
    sensor_->start();
  }
  void point(const At& at, double timeout = kAnswered) {
    Modbus::Config(sensor_->devicePath(), at.address, at.baudrate, at.parity, 1, at.byteorder,
                   timeout);
  }
  bool answersAt(const At& at) {
    // Any LinkError counts as no answer, an exception answer or a malformed one as much as
    // silence.
    point(at, kUnanswered);
    try {
      Modbus::Read("string", 101, 14);
      return true;
    } catch (const Modbus::LinkError&) {
      return false;
    }
  }
  // Writes at `at`; the failure's kind when the write was not confirmed.
  std::optional<Kind> write(const At& at, const std::string& identifier, long value) {
    point(at);
    try {
      // An error does not mean that nothing was stored: with MovedAnswer::FromNew or None the
      // sensor moves although the caller sees BadAnswer or Timeout.
      Modbus::Write("uint16", addressOf(dd_, identifier), 0, Modbus::RegisterValue{value});
      return std::nullopt;
    } catch (const Modbus::LinkError& error) {
      return error.kind();
    }
  }
  long read(const At& at, const std::string& identifier) {
    point(at);
    return static_cast<long>(
        std::get<std::int64_t>(Modbus::Read("uint16", addressOf(dd_, identifier), 0)));
  }

  std::string dd_;
  std::unique_ptr<Sim::VirtualSensor> sensor_;
};

constexpr At kFactory{247, 19200, "E"};

TEST_F(MovingSensor, ImmediateChangesTakeEffectAfterTheAnswer) {
  start(kRta, Sim::ApplyMode::Immediately);
  EXPECT_EQ(read(kFactory, "MB_CFG_MODBUSADDRESS"), 247) << "the register holds its address";
  EXPECT_EQ(read(kFactory, "MB_CFG_BAUDRATE"), 4) << "19200 is choice 4";
  EXPECT_EQ(write(kFactory, "MB_CFG_MODBUSADDRESS", 12), std::nullopt);
  // The old address confirms the write and only then falls silent. Each later write must therefore
  // use the settings left by the one before: 12 at 19200 E, then at 9600 E, then at 9600 N.
  EXPECT_FALSE(answersAt(kFactory));
  const At moved{12, 19200, "E"};
  EXPECT_TRUE(answersAt(moved));
  EXPECT_EQ(write(moved, "MB_CFG_BAUDRATE", 2), std::nullopt);  // 9600
  EXPECT_FALSE(answersAt(moved));
  EXPECT_EQ(write({12, 9600, "E"}, "MB_CFG_PARITY", 3), std::nullopt);  // N, one stop bit
  EXPECT_FALSE(answersAt({12, 9600, "E"}));
  EXPECT_TRUE(answersAt({12, 9600, "N"}));
  EXPECT_EQ(read({12, 9600, "N"}, "MB_CFG_PARITY"), 3);
}

TEST_F(MovingSensor, NpxStopBitsAndParityFollowTheirCodes) {
  start(kNpx, Sim::ApplyMode::Immediately);
  EXPECT_EQ(read(kFactory, "Parity"), 1) << "Even";
  EXPECT_EQ(write(kFactory, "Stop Bits", 1), std::nullopt);  // two stop bits
  EXPECT_EQ(read(kFactory, "Stop Bits"), 1);
  EXPECT_EQ(write(kFactory, "Stop Bits", 2), Kind::ExceptionAnswer) << "2 is no stop-bit code";
  EXPECT_EQ(write(kFactory, "Parity", 2), std::nullopt);  // Odd
  EXPECT_TRUE(answersAt({247, 19200, "O"}));
  EXPECT_FALSE(answersAt(kFactory));
}

TEST_F(MovingSensor, ValuesThatNameNoSettingAreRefusedAndNotKept) {
  start(kRta, Sim::ApplyMode::Immediately);
  // Addresses 0 and 248 lie just outside 1 to 247; the others are codes their parameters do not
  // define. All go to kFactory, so a value wrongly applied would also upset the exchanges after
  // it.
  for (const auto& [identifier, value] :
       {std::pair<std::string, long>{"MB_CFG_MODBUSADDRESS", 0}, {"MB_CFG_MODBUSADDRESS", 248},
        {"MB_CFG_BAUDRATE", 9}, {"MB_CFG_PARITY", 4}, {"MB_CFG_BYTEORDER", 7}}) {
    EXPECT_EQ(write(kFactory, identifier, value), Kind::ExceptionAnswer) << identifier;
  }
  EXPECT_TRUE(answersAt(kFactory));
  EXPECT_EQ(read(kFactory, "MB_CFG_MODBUSADDRESS"), 247);
}

TEST_F(MovingSensor, OnRestartChangesWaitForTheRestartWrite) {
  start(kNpx, Sim::ApplyMode::OnRestart);
  EXPECT_EQ(write(kFactory, "Modbus Address", 12), std::nullopt);
  EXPECT_EQ(write(kFactory, "Baudrate", 2), std::nullopt);
  EXPECT_TRUE(answersAt(kFactory)) << "nothing moves before the restart";
  // While the change is pending, the register holds 12 but the sensor still answers at 247.
  EXPECT_EQ(read(kFactory, "Modbus Address"), 12) << "the register shows what was written";
  EXPECT_EQ(write(kFactory, "Restart Device", 1), std::nullopt) << "the restart is answered";
  EXPECT_FALSE(answersAt(kFactory));
  EXPECT_TRUE(answersAt({12, 9600, "E"}));
}

TEST_F(MovingSensor, AChangedAddressAnswersFromTheNewAddressOrNotAtAll) {
  start(kRta, Sim::ApplyMode::Immediately, Sim::MovedAnswer::FromNew);
  EXPECT_EQ(write(kFactory, "MB_CFG_MODBUSADDRESS", 12), Kind::BadAnswer)
      << "an answer from another slave";
  EXPECT_TRUE(answersAt({12, 19200, "E"}));
  TearDown();
  start(kRta, Sim::ApplyMode::Immediately, Sim::MovedAnswer::None);
  EXPECT_EQ(write(kFactory, "MB_CFG_MODBUSADDRESS", 12), Kind::Timeout);
  EXPECT_TRUE(answersAt({12, 19200, "E"}));
}

TEST_F(MovingSensor, ASensorThatRevertsOnRestartComesBackAtItsFactorySettings) {
  start(kRta, Sim::ApplyMode::Immediately, Sim::MovedAnswer::FromOld, true);
  EXPECT_EQ(write(kFactory, "MB_CFG_MODBUSADDRESS", 12), std::nullopt);
  EXPECT_EQ(write({12, 19200, "E"}, "MB_CFG_BYTEORDER", 1), std::nullopt);
  // The restart has to be sent where the sensor now is, at 12 in byte order 1; its confirmation is
  // still expected from there.
  EXPECT_EQ(write({12, 19200, "E", 1}, "MB_CFG_RESTARTDEVICE", 1), std::nullopt);
  EXPECT_TRUE(answersAt(kFactory));
  EXPECT_EQ(read(kFactory, "MB_CFG_MODBUSADDRESS"), 247);
  EXPECT_EQ(read(kFactory, "MB_CFG_BYTEORDER"), 0);
}

TEST_F(MovingSensor, AChangedByteOrderReencodesWhatTheSensorSends) {
  start(kRta, Sim::ApplyMode::Immediately);
  XMLReadDD::setDDlocation(kRta);
  const long float0 = addressOf(kRta, "MB_NATT_FLOAT0");
  const double low = std::stod(
      XMLReadDD::getParameterAttributeZandel("MB_NATT_FLOAT0", "Properties", "Min").value());
  const double high = std::stod(
      XMLReadDD::getParameterAttributeZandel("MB_NATT_FLOAT0", "Properties", "Max").value());
  EXPECT_EQ(write(kFactory, "MB_CFG_BYTEORDER", 2), std::nullopt);
  // The sensor is set to order 2, so only that order may give a float between the description's
  // Min and Max.
  for (int order = 0; order < 4; ++order) {
    point({247, 19200, "E", order});
    const double value = std::get<double>(Modbus::Read("float", float0, 0));
    EXPECT_EQ(value >= low && value <= high, order == 2) << order;
  }
  // 247 is 0x00F7 and arrives as 0xF700, or 63232; shifting right by 8 gives 247 again.
  EXPECT_EQ(read({247, 19200, "E", 2}, "MB_CFG_MODBUSADDRESS") >> 8, 247)
      << "single registers come with their bytes exchanged in order 2";
}

// In byte orders 1 and 2 the sensor takes a written register less significant byte first, as it
// sends its registers: 12 arrives as 0x0C00. What it sends, it takes back.
TEST(SensorImage, AWrittenValueIsTakenAsTheSensorSendsItInEveryByteOrder) {
  for (int order = 0; order <= 3; ++order) {
    for (const auto& [type, value] : {std::pair<std::string, double>{"uint16", 12},
                                      {"uint16", 65535}, {"choose", 2}, {"int16", -2},
                                      {"int32", -70000}, {"uint32", 4000000000.0},
                                      {"float", 998.25}}) {
      const auto registers = Sim::encodeNumber(type, value, order);
      // -2 is encoded as 0xFFFE, which decodes as the unsigned 65534, while int32 comes back with
      // its sign.
      const double expected = type == "int16" ? 65534 : value;  // one register: 0 to 65535
      EXPECT_EQ(Sim::decodeNumber(type, registers, order), expected) << type << " " << order;
    }
  }
  // Fixed registers pin down the direction, which a round trip cannot: an exchange missing on both
  // sides would cancel out.
  EXPECT_EQ(Sim::decodeNumber("uint16", {0x0C00}, 2), 12);
  EXPECT_EQ(Sim::decodeNumber("uint16", {0x0C00}, 0), 3072);
}

TEST_F(MovingSensor, ItsSettingsAreWrittenInItsOwnByteOrder) {
  for (int order = 0; order <= 3; ++order) {
    SCOPED_TRACE("byte order " + std::to_string(order));
    const bool exchanged = order == 1 || order == 2;
    start(kNpx, Sim::ApplyMode::Immediately, Sim::MovedAnswer::FromOld, false, order);
    const At factory{247, 19200, "E", order};
    const auto meant = [exchanged](long value) {
      // Exchanges the two bytes: 12 becomes 3072, 2 becomes 512 and 0 stays 0. The link passes
      // single registers on as they are, so the test has to do this itself.
      return exchanged ? (value & 0xFF) << 8 | value >> 8 : value;
    };
    // 12 as the sensor does not mean it: in orders 1 and 2 that is address 3072.
    if (exchanged) {
      EXPECT_EQ(write(factory, "Modbus Address", 12), Kind::ExceptionAnswer);
    }
    EXPECT_EQ(write(factory, "Modbus Address", meant(12)), std::nullopt);
    const At moved{12, 19200, "E", order};
    EXPECT_TRUE(answersAt(moved));
    EXPECT_EQ(write(moved, "Baudrate", meant(2)), std::nullopt);  // 9600
    EXPECT_EQ(write({12, 9600, "E", order}, "Parity", meant(0)), std::nullopt);  // None
    EXPECT_TRUE(answersAt({12, 9600, "N", order}));
    EXPECT_EQ(read({12, 9600, "N", order}, "Modbus Address"), meant(12));
    // The sensor has moved by now, so the next order needs a new one at the factory settings.
    TearDown();
  }
}

}  // namespace
