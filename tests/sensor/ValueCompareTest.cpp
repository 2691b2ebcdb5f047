/*
 * Runs sameValue over a table of value pairs and checks each verdict in both orders, so that a
 * result depending on which side holds the whole number shows up. Whole and floating-point numbers
 * count as one kind and are compared by exact value; a number, a text and a register list are
 * expected to differ whatever they contain. Two NaN readings count as the same, although == on
 * doubles says otherwise.
 */
#include "sensor/ValueCompare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using ClassDefinition::sameValue;
using Modbus::Registers;
using Modbus::RegisterValue;

struct Case {
  const char* what;
  RegisterValue a;
  RegisterValue b;
  bool same;
};

TEST(ValueCompare, JudgesByValueWithinAKindAndNeverAcrossKinds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 9007199254740993 is 2^53 + 1, which no double can hold: converted, it becomes 9007199254740992
  // and would equal its neighbour. The largest int64, 2^63 - 1, likewise rounds up to 2^63, so
  // these rows fail if sameValue simply turns the whole number into a double.
  const Case cases[] = {
      {"equal whole numbers", std::int64_t{7}, std::int64_t{7}, true},
      {"different whole numbers", std::int64_t{7}, std::int64_t{8}, false},
      {"whole and floating-point, same value", std::int64_t{7}, 7.0, true},
      {"floating-point and whole, same value", 7.0, std::int64_t{7}, true},
      {"whole and floating-point with a fraction", std::int64_t{7}, 7.5, false},
      {"negative zero equals zero", std::int64_t{0}, -0.0, true},
      {"large neighbours stay apart", std::int64_t{9007199254740993}, 9007199254740992.0, false},
      {"2^63 as double is beyond every int64",
       std::int64_t{std::numeric_limits<std::int64_t>::max()}, 9223372036854775808.0, false},
      {"most negative int64", std::int64_t{std::numeric_limits<std::int64_t>::min()},
       -9223372036854775808.0, true},
      {"infinity is no whole number", std::int64_t{0}, std::numeric_limits<double>::infinity(),
       false},
      {"two NaN readings", nan, nan, true},
      {"NaN and a number", nan, 1.0, false},
      {"equal floating-point", 0.125, 0.125, true},
      {"different floating-point", 0.125, 0.13, false},
      {"equal texts", std::string("RTA05"), std::string("RTA05"), true},
      {"texts differing in case", std::string("RTA05"), std::string("rta05"), false},
      {"text with trailing blank", std::string("A"), std::string("A "), false},
      {"equal lists", Registers{1, 2, 3}, Registers{1, 2, 3}, true},
      {"lists differing in one entry", Registers{1, 2, 3}, Registers{1, 2, 4}, false},
      {"lists of different length", Registers{1, 2}, Registers{1, 2, 0}, false},
      {"number and its text", std::int64_t{7}, std::string("7"), false},
      {"one-entry list and a number", Registers{7}, std::int64_t{7}, false},
      {"floating-point and text", 1.5, std::string("1.5"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sameValue(c.a, c.b), c.same) << c.what;
    EXPECT_EQ(sameValue(c.b, c.a), c.same) << c.what << " (swapped)";
  }
}

}  // namespace
