/*
 * Checks three conversions: text to a 64-bit whole number, text to a double, and a double to a
 * whole number within two bounds. Each of them reports a refusal as an empty optional, so a single
 * EXPECT_EQ covers both the accepted value and the refusal. The table tests print the failing text
 * in quotes, so that blanks at its ends show.
 */
#include "common/Numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace {

struct WholeCase {
  std::string text;
  std::optional<std::int64_t> expected;
};

TEST(Numbers, WholeNumbersFollowOneRule) {
  const WholeCase cases[] = {
      {"17", 17},
      {" -5\t", -5},
      {"+42", 42},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},  // one beyond: refused, not wrapped
      {"4294967316", 4294967316},             // fits int64; the caller checks its own range
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"+", std::nullopt},
      {"+-5", std::nullopt},
      {"--5", std::nullopt},
      {"- 5", std::nullopt},
      {"5 5", std::nullopt},
      {"20.7", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"5\n", std::nullopt},  // only spaces and tabs count as blanks
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Numbers::parseWhole(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(Numbers, DecimalNumbersFollowOneRule) {
  const struct {
    std::string text;
    std::optional<double> expected;
  } cases[] = {
      {"998.2", 998.2},   {" -1.5e-3 ", -1.5e-3}, {"+.5", 0.5},          {"5.", 5.0},
      {"1e300", 1e300},   {"17", 17.0},           {"1e400", std::nullopt}, {"", std::nullopt},
      {"+-5", std::nullopt}, {"-+5", std::nullopt}, {"1.5x", std::nullopt}, {"0x1p3", std::nullopt},
      {"e5", std::nullopt},  {". ", std::nullopt},
  };
  // The too large literal 1e400 is refused and does not turn into infinity, although the words for
  // infinity are taken in the next test.
  for (const auto& c : cases) {
    EXPECT_EQ(Numbers::parseDecimal(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(Numbers, DecimalWordsAreTakenButOnlyPlain) {
  EXPECT_EQ(Numbers::parseDecimal("-inf"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(Numbers::parseDecimal("Infinity"), std::numeric_limits<double>::infinity());
  const auto nan = Numbers::parseDecimal(" NaN ");
  // NaN is unequal to itself, so EXPECT_EQ cannot test for it. The assertion comes first because
  // an empty optional must not be dereferenced.
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
  EXPECT_EQ(Numbers::parseDecimal("nan(0x7)"), std::nullopt);
  EXPECT_EQ(Numbers::parseDecimal("infx"), std::nullopt);
}

TEST(Numbers, WholeValueRefusesWhatACastWouldBreak) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Numbers::wholeValue(20.0, 1, 247), 20);
  EXPECT_EQ(Numbers::wholeValue(20.7, 1, 247), std::nullopt);
  EXPECT_EQ(Numbers::wholeValue(1e300, 1, 247), std::nullopt);
  // This double is 2^63, one more than the int64 maximum. The maximum itself rounds up to the same
  // double, so a comparison made in doubles would let the value through to a cast that cannot hold
  // it.
  EXPECT_EQ(Numbers::wholeValue(9223372036854775808.0, std::numeric_limits<std::int64_t>::min(),
                                std::numeric_limits<std::int64_t>::max()),
            std::nullopt);
  EXPECT_EQ(Numbers::wholeValue(-inf, -10, 10), std::nullopt);
  EXPECT_EQ(Numbers::wholeValue(std::nan(""), -10, 10), std::nullopt);
  // Negative zero compares equal to 0, so it lies within a range that starts at 0.
  EXPECT_EQ(Numbers::wholeValue(-0.0, 0, 10), 0);
  EXPECT_EQ(Numbers::wholeValue(248.0, 1, 247), std::nullopt);
}

}  // namespace
