// The sensor window's decisions without its widgets: the trend's ten minutes, the line's state,
// the parameter filter.

#include <gtest/gtest.h>

#include "app/SensorState.h"

namespace {

using namespace std::chrono_literals;
using GUI::Reading;

// Feeds made-up readings to the trend and the line state, and filter texts to rowMatches, and
// checks what each would show. round builds one reading from a time, one optional value for each
// series and, for a failed read, its cause. Times are offsets from a start, so fifteen minutes of
// readings need no waiting; each test adds them in order of time.
Reading round(std::chrono::system_clock::time_point at, std::vector<std::optional<Modbus::RegisterValue>> values,
              std::optional<std::string> failure = std::nullopt) {
  return Reading{at, std::move(values), std::move(failure), {}};
}

TEST(Trend, KeepsTheLastTenMinutesOfNumbers) {
  GUI::Trend trend(2);
  const auto start = std::chrono::system_clock::now();
  for (int second = 0; second <= 900; second += 30)
    trend.add(round(start + std::chrono::seconds(second),
                    {Modbus::RegisterValue{double(second)}, Modbus::RegisterValue{std::string("text")}}));
  // 900 s - 600 s = 300 s: from 300 to 900 every 30 s.
  ASSERT_EQ(trend.points(0).size(), 21u);
  // The point exactly ten minutes older than the newest one is still kept: (900 - 300) / 30 + 1 =
  // 21 points.
  EXPECT_EQ(trend.points(0).front().value, 300.0);
  EXPECT_EQ(trend.points(0).back().value, 900.0);
  EXPECT_TRUE(trend.points(1).empty());  // a text has no place on the plot
}

TEST(Trend, PausedItTakesNothingAndAFailedReadAddsNoPoint) {
  GUI::Trend trend(1);
  const auto start = std::chrono::system_clock::now();
  trend.add(round(start, {Modbus::RegisterValue{std::int64_t{7}}}));
  trend.pause(true);
  // Lost for good: ending the pause does not bring back what came during it, so 8 is missing from
  // the points below.
  trend.add(round(start + 1s, {Modbus::RegisterValue{8.0}}));
  trend.pause(false);
  // A failed read leaves no gap in the list either: the point after 7 is 9, at index 1.
  trend.add(round(start + 2s, {std::nullopt}, "No answer"));
  trend.add(round(start + 3s, {Modbus::RegisterValue{9.0}}));
  ASSERT_EQ(trend.points(0).size(), 2u);
  EXPECT_EQ(trend.points(0)[0].value, 7.0);
  EXPECT_EQ(trend.points(0)[1].value, 9.0);
}

TEST(LineState, AFailureShowsItsCauseAndTheLastGoodReadUntilTheLineRecovers) {
  GUI::LineState line;
  EXPECT_EQ(line.text(), "No good read yet");
  const auto start = std::chrono::system_clock::now();
  line.add(round(start, {Modbus::RegisterValue{1.0}}));
  const std::string good = "Last good read " + GUI::timeOfDay(start);
  EXPECT_EQ(line.text(), good);
  line.add(round(start + 1s, {std::nullopt}, "No answer from slave 17 within 300 ms"));
  EXPECT_TRUE(line.failing());
  // The cause is given without a full stop; the text adds it before the time of the last good
  // read.
  EXPECT_EQ(line.text(), "Failing: No answer from slave 17 within 300 ms. " + good);
  line.add(round(start + 2s, {Modbus::RegisterValue{1.0}}));
  EXPECT_FALSE(line.failing());
  EXPECT_EQ(line.text(), "Last good read " + GUI::timeOfDay(start + 2s));
}

TEST(ParameterFilter, EveryWordMatchesIdentifierNameOrGroup) {
  GUI::ParameterInfo info;
  info.id = "MB_CFG_DENSITYOFFSET";
  info.name = "mb.cfg.densityoffset";
  info.group = "CFG";
  // Words are looked for separately, without regard to case, and may be parts of words: "cfg dens"
  // fits although the identifier has an underscore between them.
  for (const char* shown : {"", "  ", "density", "DENSITY offset", "cfg dens"})
    EXPECT_TRUE(GUI::rowMatches(info, shown)) << shown;
  for (const char* hidden : {"temperature", "density temperature", "proc"})
    EXPECT_FALSE(GUI::rowMatches(info, hidden)) << hidden;
}

}  // namespace
