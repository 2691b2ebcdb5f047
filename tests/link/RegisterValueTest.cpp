/*
 * Checks the value helpers on their own, without a sensor or a port: text for values, register
 * counts, byte order labels and the split of 32-bit values into two registers. Tables pair inputs
 * with expected results, while the round trips feed an output back through its inverse. The tests
 * share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>

#include "link/Modbus.h"
#include "link/RegisterValue.h"
#include "link/WordOrder.h"

namespace {

using Modbus::RegisterValue;

TEST(ToText, FormsOfEveryKind) {
  // 1.1f widened to double is about 1.10000002, yet the text must be the short "1.1".
  const std::vector<std::pair<RegisterValue, std::string>> cases{
      {std::int64_t{-42}, "-42"},
      {std::int64_t{4000000000}, "4000000000"},
      {0.1, "0.1"},
      {1.0, "1"},
      {static_cast<double>(1.1f), "1.1"},
      {static_cast<double>(998.2f), "998.2"},
      {1e300, "1e+300"},
      {-2.5e-7, "-2.5e-07"},
      {std::string("RTA05-D2.03.00"), "RTA05-D2.03.00"},
      {Modbus::Registers{1, 2, 3}, "[1, 2, 3]"},
      {Modbus::Registers{}, "[]"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(Modbus::toText(value), text);
}

TEST(ToText, FloatingPointTextReadsBackTheSameValue) {
  for (const double value : {0.1, 1.0 / 3.0, 123456.789, 2.5e-300}) {
    EXPECT_EQ(std::stod(Modbus::toText(RegisterValue{value})), value);
  }
  // What a float register held comes back as that single-precision value.
  for (const float value : {0.3f, 0.5236068f, 998.2f, -1.5e-7f, 3.4e38f}) {
    // Parsed with stof because the short text only has to identify the float, not every digit of
    // the widened double.
    EXPECT_EQ(std::stof(Modbus::toText(RegisterValue{static_cast<double>(value)})), value);
  }
}

TEST(ToText, StopBitsNumberOrMarker) {
  EXPECT_EQ(Modbus::toText(Modbus::StopBitsValue{2}), "2");
  EXPECT_EQ(Modbus::toText(Modbus::StopBitsValue{std::string(Modbus::kStopBitsMarker)}),
            "Not valid!");
}

TEST(RegisterCount, HalfOfTheCountRoundedUp) {
  // Fractions and negative counts follow the same rule on the half: a fractional part of 0.5 or
  // more adds one to the whole part; a negative half's fractional part never does.
  const std::array<std::pair<double, long>, 14> cases{{{14, 7},
                                                       {13, 7},
                                                       {15, 8},
                                                       {1, 1},
                                                       {0, 0},
                                                       {2, 1},
                                                       {16, 8},
                                                       {0.9, 0},
                                                       {1.2, 1},
                                                       {13.4, 7},
                                                       {-1, 0},
                                                       {-2, -1},
                                                       {-3, -1},
                                                       {-14, -7}}};
  for (const auto& [count, registers] : cases) {
    EXPECT_EQ(Modbus::registerCount(count), registers) << count;
  }
}

TEST(ByteOrderLabel, FourCodes) {
  EXPECT_STREQ(Modbus::byteOrderLabel(0), "3210");
  EXPECT_STREQ(Modbus::byteOrderLabel(1), "0123");
  EXPECT_STREQ(Modbus::byteOrderLabel(2), "2301");
  EXPECT_STREQ(Modbus::byteOrderLabel(3), "1032");
  // An unknown code yields an empty string, not a null pointer.
  EXPECT_STREQ(Modbus::byteOrderLabel(4), "");
}

TEST(WordOrder, RoundTripsEveryCode) {
  for (int code = 0; code < 4; ++code) {
    // Four different bytes reveal any misplaced one, and 0xFFFFFFFE has its top bit set, which
    // would expose a sign extension.
    for (const std::uint32_t bits : {0x01020304U, 0xFFFFFFFEU, 0x3F800000U}) {
      const auto regs = Modbus::toRegisters(bits, code);
      EXPECT_EQ(Modbus::fromRegisters(regs[0], regs[1], code), bits) << code;
    }
  }
}

}  // namespace
