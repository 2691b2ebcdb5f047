/*
 * Runs parseWhole over a table of texts it must take and a table of texts it must refuse, covering
 * signs, leading zeros, blanks and both ends of the 64-bit range.
 */
#include "common/Numbers.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using Numbers::parseWhole;

TEST(WholeNumber, AcceptsSignAndDigitsWithBlanksAround) {
  const std::pair<const char*, std::int64_t> accepted[] = {
      {"101", 101},
      {"0", 0},
      {"+7", 7},
      {"-3", -3},
      {"  42  ", 42},
      {"\t1200\t", 1200},
      {" -0 ", 0},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& [text, number] : accepted) {
    // The optional is compared directly with the plain number, so an empty result fails here
    // without a check of its own.
    EXPECT_EQ(parseWhole(text), number) << '"' << text << '"';
  }
}

TEST(WholeNumber, RejectsEverythingElse) {
  // The last two texts lie one step outside either end of the int64 range, right next to the
  // limits accepted above.
  const char* rejected[] = {"",
                            "   ",
                            "+",
                            "-",
                            "1.5",
                            "1e3",
                            "0x10",
                            "12a",
                            "a12",
                            "1 2",
                            "- 5",
                            "+-5",
                            "--5",
                            "++5",
                            "5-",
                            "1,000",
                            "\n5",
                            "5\n",
                            "9223372036854775808",
                            "-9223372036854775809"};
  for (const char* text : rejected) {
    EXPECT_FALSE(parseWhole(text).has_value()) << '"' << text << '"';
  }
}

}  // namespace
