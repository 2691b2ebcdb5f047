#include "common/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Text, EscapesWhatCouldForgeTerminalOutput) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"NPX-K4 V15.00 ", "NPX-K4 V15.00 "},
      {"a\\b 'q' \"d\"", "a\\b 'q' \"d\""},  // printable text stays exactly as it is
      {"A\x1b[31mRED\nfake line", "A\\x1b[31mRED\\nfake line"},
      {"tab\there\r", "tab\\there\\r"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b" "2J", "csi\\u009b2J"},          // C1 control, well-formed UTF-8
      {"Temp \xb0" "C", "Temp \\xb0C"},               // Latin-1 degree sign: not UTF-8
      {"Temp \xc2\xb0" "C", "Temp \xc2\xb0" "C"},     // UTF-8 degree sign: shown as it is
      {"\xe2\x80\x99", "\xe2\x80\x99"},               // U+2019
      {"\xc0\xaf", "\\xc0\\xaf"},                     // overlong '/'
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},            // a surrogate
      {"cut \xe2\x80", "cut \\xe2\\x80"},             // sequence cut short
  };
  for (const auto& c : cases) EXPECT_EQ(Text::escapeControl(c.in), c.out) << c.in;
}

TEST(Text, TellsWellFormedUtf8) {
  EXPECT_TRUE(Text::isValidUtf8(""));
  EXPECT_TRUE(Text::isValidUtf8("plain"));
  EXPECT_TRUE(Text::isValidUtf8("DD\xe2\x80\x99s \xf0\x9f\x98\x80"));
  EXPECT_FALSE(Text::isValidUtf8("Temp \xb0" "C"));
  EXPECT_FALSE(Text::isValidUtf8("\xf4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(Text::isValidUtf8("\xc3"));
}

}  // namespace
