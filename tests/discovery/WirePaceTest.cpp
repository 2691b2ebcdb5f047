// The wire's own time for the search's requests: 8 bytes and a 3.5-character frame gap at the
// combination's baud rate and parity (11 bits a character with parity, 10 without).

#include <gtest/gtest.h>

#include "discovery/WirePace.h"

namespace {

using SupportFunctions::Combination;

TEST(WirePace, OneRequestTakesItsBytesAndTheFrameGap) {
  struct Case {
    int baudrate;
    const char* parity;
    double milliseconds;
  };
  const Case cases[] = {
      {19200, "E", 11.5 * 11 / 19.2}, {115200, "N", 11.5 * 10 / 115.2},
      {1200, "O", 11.5 * 11 / 1.2},   {1200, "N", 11.5 * 10 / 1.2},
      {9600, "E", 11.5 * 11 / 9.6},
  };
  for (const auto& c : cases) {
    const Combination combination{1, c.baudrate, 0.04, c.parity, 1};
    EXPECT_NEAR(SupportFunctions::wireSeconds(combination) * 1e3, c.milliseconds, 1e-9)
        << c.baudrate << c.parity;
  }
}

TEST(WirePace, TheFloorOfTheFullSearchIsTheSumOverItsCombinations) {
  // 247 addresses at each baud rate and parity: 11.5 characters of 11 + 10 + 11 bits per baud
  // rate, over the eight baud rates.
  double perBit = 0.0;
  for (const int baudrate : {19200, 115200, 38400, 57600, 9600, 4800, 2400, 1200})
    perBit += 1.0 / baudrate;
  const double expected = 247 * 11.5 * 32 * perBit;
  const auto all = SupportFunctions::SearchPlan{}.combinations();
  EXPECT_NEAR(SupportFunctions::wireFloorSeconds(all), expected, 1e-6);
  EXPECT_NEAR(expected, 151.5, 0.1);
  // A narrowed plan has the floor of its own combinations.
  const auto some = SupportFunctions::SearchPlan{}.onlyBaudrates({1200}).onlyParities({"N"});
  EXPECT_NEAR(SupportFunctions::wireFloorSeconds(some.combinations()), 247 * 11.5 * 10 / 1200.0,
              1e-9);
  EXPECT_EQ(SupportFunctions::wireFloorSeconds({}), 0.0);
}

}  // namespace
