// Typed reads and writes through the real master against the virtual sensor.

#include <gtest/gtest.h>

#include <array>

#include "SensorOnPty.h"

namespace {

using LinkTest::SensorTest;
using Modbus::LinkError;
using Modbus::Registers;
using Modbus::RegisterValue;

constexpr int kAddress = 300;

// GoogleTest builds a new fixture and runs SetUp for each test, so registers and the request log
// do not carry over from one test to the next.
class Transactions : public SensorTest {
 protected:
  void SetUp() override { startSensor(LinkTest::sensorConfig()); }
  // Applies a new byte order against the sensor already running, so one test can step through
  // several orders.
  void useByteOrder(Modbus::ByteOrderValue order) {
    LinkTest::configureFor(*sensor_, config_, std::move(order));
  }
  // Expects exactly one request since the log was last cleared, then clears it so that the next
  // call counts from zero. With nothing logged it returns a default Request, because front() on an
  // empty list is undefined.
  Sim::Request onlyRequest() {
    // A copy, so the entry returned below outlives clearRequests().
    const auto seen = sensor_->requests();
    EXPECT_EQ(seen.size(), 1U);
    sensor_->clearRequests();
    return seen.empty() ? Sim::Request{} : seen.front();
  }
};

// 1.0f on the wire in each byte order, as register values (high byte first).
const std::array<Registers, 4> kOneInEachOrder{Registers{0x3F80, 0x0000}, Registers{0x0000, 0x803F},
                                               Registers{0x803F, 0x0000},
                                               Registers{0x0000, 0x3F80}};

// 1.0f is 0x3F800000. Order 0 sends the high word first, order 1 reverses all four bytes, order 2
// swaps the bytes inside each register and order 3 swaps the two registers.
TEST_F(Transactions, FloatOneInEveryByteOrder) {
  for (int code = 0; code < 4; ++code) {
    useByteOrder(code);
    sensor_->setRegisters(kAddress, kOneInEachOrder[code]);
    EXPECT_EQ(std::get<double>(Modbus::Read("float", kAddress, 0)), 1.0) << code;

    // Wipes the pattern set for the read, otherwise the check after the write would pass even if
    // nothing had been written.
    sensor_->setRegisters(kAddress, {0, 0});
    Modbus::Write("float", kAddress, 0, 1.0);
    EXPECT_EQ(sensor_->registers(kAddress, 2), kOneInEachOrder[code]) << code;
  }
}

TEST_F(Transactions, WholeNumbersInEveryByteOrder) {
  for (int code = 0; code < 4; ++code) {
    useByteOrder(code);
    Modbus::Write("int32", kAddress, 0, std::int64_t{-123456});
    EXPECT_EQ(std::get<std::int64_t>(Modbus::Read("int32", kAddress, 0)), -123456);
    // 4000000000 is above the int32 maximum of 2147483647; read back as signed it would be
    // -294967296.
    Modbus::Write("uint32", kAddress, 0, std::int64_t{4000000000});
    EXPECT_EQ(std::get<std::int64_t>(Modbus::Read("uint32", kAddress, 0)), 4000000000);
  }
  // A round trip cannot show a mistake made the same way in both directions, so the registers
  // themselves are checked for two orders.
  useByteOrder(0);
  Modbus::Write("int32", kAddress, 0, std::int64_t{-2});
  EXPECT_EQ(sensor_->registers(kAddress, 2), (Registers{0xFFFF, 0xFFFE}));
  useByteOrder(3);
  // Order 3 puts the low word first but keeps the bytes within each register: 0x3344, then 0x1122.
  Modbus::Write("uint32", kAddress, 0, std::int64_t{0x11223344});
  EXPECT_EQ(sensor_->registers(kAddress, 2), (Registers{0x3344, 0x1122}));
}

TEST_F(Transactions, RegistersPerDataTypeAsTheSensorSeesThem) {
  struct Case {
    const char* type;
    long count;
    int registers;
  };
  // Strings and raw data take half the count, rounded up: 13 gives 7 registers and 15 gives 8. The
  // 32-bit types take two registers whatever the count. Type names are case-sensitive, so "Float"
  // is treated like any unknown name and reads one register.
  const std::array<Case, 11> cases{{{"string", 13, 7},
                                    {"string", 14, 7},
                                    {"string", 15, 8},
                                    {"rawdata", 5, 3},
                                    {"rawdata", 1, 1},
                                    {"float", 99, 2},
                                    {"int32", 99, 2},
                                    {"uint32", 0, 2},
                                    {"Float", 14, 1},
                                    {"choose", 14, 1},
                                    {"uint16", 40, 1}}};
  for (const auto& c : cases) {
    Modbus::Read(c.type, kAddress, c.count);
    const auto request = onlyRequest();
    EXPECT_EQ(request.function, 3) << c.type;
    EXPECT_EQ(request.address, kAddress) << c.type;
    EXPECT_EQ(request.count, c.registers) << c.type << " " << c.count;
  }
}

TEST_F(Transactions, EveryWriteUsesFunctionSixteen) {
  Modbus::Write("uint16", kAddress, 0, std::int64_t{7});
  auto request = onlyRequest();
  EXPECT_EQ(request.function, 16);
  EXPECT_EQ(request.count, 1);
  EXPECT_EQ(sensor_->registers(kAddress, 1), Registers{7});

  Modbus::Write("rawdata", kAddress, 8, std::int64_t{9});  // one plain register, like any name
  request = onlyRequest();
  EXPECT_EQ(request.function, 16);
  EXPECT_EQ(request.count, 1);

  // Count 5 rounds up to 3 registers, which leaves room for all six characters.
  Modbus::Write("string", kAddress, 5, std::string("abcdef"));
  request = onlyRequest();
  EXPECT_EQ(request.function, 16);
  EXPECT_EQ(request.count, 3);
}

TEST_F(Transactions, TextsTravelHighByteFirstInEveryByteOrder) {
  for (const int code : {0, 1}) {  // byte order never applies to texts
    useByteOrder(code);
    Modbus::Write("string", kAddress, 4, std::string("AB"));
    EXPECT_EQ(sensor_->registers(kAddress, 2), (Registers{0x4142, 0x2020})) << "padded";
    // The text is cut to whole registers, not to the count: 3 gives two registers, so four
    // characters are sent.
    Modbus::Write("string", kAddress, 3, std::string("ABCDEFG"));
    EXPECT_EQ(sensor_->registers(kAddress, 2), (Registers{0x4142, 0x4344})) << "cut";
    sensor_->setRegisters(kAddress, {0x5258, 0x0031});
    // The zero byte inside the text must survive the read. The explicit length 4 keeps std::string
    // from stopping at it, and the split literal keeps "\01" from being read as one octal escape.
    EXPECT_EQ(std::get<std::string>(Modbus::Read("string", kAddress, 4)), std::string("RX\0"
                                                                                      "1",
                                                                                      4));
  }
}

TEST_F(Transactions, PlainRegistersReadUnsigned) {
  sensor_->setRegisters(kAddress, {0xFFFE, 5, 6});
  // 0xFFFE must come back as 65534, not as -2.
  EXPECT_EQ(std::get<std::int64_t>(Modbus::Read("uint16", kAddress, 0)), 65534);
  EXPECT_EQ(std::get<Registers>(Modbus::Read("rawdata", kAddress, 6)), (Registers{0xFFFE, 5, 6}));
}

TEST_F(Transactions, WriteConversions) {
  struct Case {
    const char* type;
    RegisterValue value;
    Registers expected;  // byte order 0
  };
  // Doubles are cut towards zero for int32, so -3.9 becomes -3, or 0xFFFFFFFD. Text may carry a
  // plus sign for uint32: 70000 is 0x00011170. A uint16 takes -1 as 0xFFFF, and a number written
  // as a string becomes its digits, '4' and '2' being 0x34 and 0x32.
  const std::vector<Case> cases{
      {"float", std::string(" 1.0 "), {0x3F80, 0x0000}},
      {"float", std::int64_t{2}, {0x4000, 0x0000}},
      {"int32", 3.9, {0x0000, 0x0003}},
      {"int32", -3.9, {0xFFFF, 0xFFFD}},
      {"int32", std::string("-5"), {0xFFFF, 0xFFFB}},
      {"uint32", std::string("+70000"), {0x0001, 0x1170}},
      {"uint16", 12.0, {12}},
      {"uint16", std::int64_t{-1}, {0xFFFF}},
      {"string", std::int64_t{42}, {0x3432}},
  };
  useByteOrder(0);
  for (const auto& c : cases) {
    // Two characters per register; of these cases only the string one depends on the count.
    const long count = static_cast<long>(c.expected.size()) * 2;
    Modbus::Write(c.type, kAddress, count, c.value);
    EXPECT_EQ(sensor_->registers(kAddress, static_cast<int>(c.expected.size())), c.expected)
        << c.type << " " << Modbus::toText(c.value);
  }
}

TEST_F(Transactions, RefusedConversionsSendNothing) {
  struct Case {
    const char* type;
    RegisterValue value;
  };
  // These sit next to accepted values: 3.9 as a number is cut for int32 but the text "1.5" is
  // refused, 1 << 31 is one above the int32 maximum, and uint16 takes 12.0 but neither 2.5 nor any
  // text such as "5".
  const std::vector<Case> cases{
      {"float", std::string("one")},
      {"float", Registers{1}},
      {"float", 1e300},
      {"int32", std::string("1.5")},
      {"int32", std::int64_t{1} << 31},
      {"int32", 1e12},
      {"uint32", std::int64_t{-1}},
      {"uint32", std::string("")},
      {"uint16", std::int64_t{65536}},
      {"uint16", 2.5},
      {"uint16", std::string("5")},
      {"rawdata", Registers{1, 2}},
  };
  useByteOrder(0);
  for (const auto& c : cases) {
    EXPECT_EQ(LinkTest::failureKind([&] { Modbus::Write(c.type, kAddress, 2, c.value); }),
              LinkError::Kind::Conversion)
        << c.type << " " << Modbus::toText(c.value);
  }
  // Conversion has to finish before anything goes on the line, so a refused value leaves the
  // registers untouched.
  EXPECT_TRUE(sensor_->requests().empty());
}

TEST_F(Transactions, ByteOrderMarkerFailsOnlyForThirtyTwoBitTypes) {
  useByteOrder(std::string(Modbus::kByteOrderMarker));
  for (const char* type : {"float", "int32", "uint32"}) {
    EXPECT_EQ(LinkTest::failureKind([&] { Modbus::Read(type, kAddress, 0); }),
              LinkError::Kind::BadSetting)
        << type;
    EXPECT_EQ(LinkTest::failureKind([&] { Modbus::Write(type, kAddress, 0, 1.0); }),
              LinkError::Kind::BadSetting)
        << type;
  }
  // Checked before the reads below, which do reach the sensor.
  EXPECT_TRUE(sensor_->requests().empty());
  sensor_->setRegisters(kAddress, {0x4142});
  EXPECT_EQ(std::get<std::string>(Modbus::Read("string", kAddress, 2)), "AB");
  EXPECT_NO_THROW(Modbus::Read("uint16", kAddress, 0));
  // One past the last valid code, 3.
  useByteOrder(4);
  EXPECT_EQ(LinkTest::failureKind([&] { Modbus::Read("float", kAddress, 0); }),
            LinkError::Kind::BadSetting);
}

TEST_F(Transactions, RoundTripsOfEveryType) {
  useByteOrder(2);
  // Values are chosen to come back equal: 0.5 is exact in single precision, and the string fills
  // all 14 characters, since a shorter one would return padded with spaces.
  const std::vector<std::pair<const char*, RegisterValue>> cases{
      {"float", 0.5},
      {"int32", std::int64_t{-7}},
      {"uint32", std::int64_t{123456789}},
      {"string", std::string("NPX-K4 V15.00 ")},
      {"uint16", std::int64_t{513}}};
  for (const auto& [type, value] : cases) {
    Modbus::Write(type, kAddress, 14, value);
    EXPECT_EQ(Modbus::Read(type, kAddress, 14), value) << type;
  }
}

TEST_F(Transactions, CountsGivingNoRegistersOrTooManyAreRefused) {
  EXPECT_EQ(LinkTest::failureKind([] { Modbus::Read("string", kAddress, 0); }),
            LinkError::Kind::BadRequest);
  EXPECT_EQ(LinkTest::failureKind([] { Modbus::Write("string", kAddress, 0, std::string("x")); }),
            LinkError::Kind::BadRequest);
  // 300 bytes would be 150 registers, above the 125 that Modbus allows in one read.
  EXPECT_EQ(LinkTest::failureKind([] { Modbus::Read("rawdata", kAddress, 300); }),
            LinkError::Kind::BadRequest);
  // Halving gives 0, -1 and -7 registers, so both a zero and a negative result must be refused.
  for (const long negative : {-1L, -2L, -15L}) {
    EXPECT_EQ(LinkTest::failureKind([&] { Modbus::Read("string", kAddress, negative); }),
              LinkError::Kind::BadRequest)
        << negative;
    EXPECT_EQ(LinkTest::failureKind([&] { Modbus::Read("rawdata", kAddress, negative); }),
              LinkError::Kind::BadRequest)
        << negative;
  }
  EXPECT_TRUE(sensor_->requests().empty());
}

}  // namespace
