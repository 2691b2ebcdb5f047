// The watch round's pieces that need no sensor: which parameters, the CSV, the schedule.

#include <gtest/gtest.h>

#include "dd/XMLReadDD.h"
#include "session/Watch.h"
#include "tests/support/InlineFile.h"

namespace {

using namespace std::chrono_literals;

TEST(ProcessValues, TheFamilysProcessGroupInItsOrderWhereThere) {
  // RTA identifiers, out of order, with a viscosity and without pressure; a stranger between.
  const testsupport::InlineFile dd(R"(<?xml version="1.0" encoding="utf-8"?>
<DDEngine>
  <DDEngineParameter Name="c" Type="float"><ModbusOptions Address="1612" ZandelName="MB_PROC_CONCENTRATION"/></DDEngineParameter>
  <DDEngineParameter Name="t" Type="float"><ModbusOptions Address="1604" ZandelName="MB_PROC_TEMPERATURE"/></DDEngineParameter>
  <DDEngineParameter Name="x" Type="float"><ModbusOptions Address="1700" ZandelName="MB_CFG_OTHER"/></DDEngineParameter>
  <DDEngineParameter Name="v" Type="float"><ModbusOptions Address="1608" ZandelName="MB_PROC_DYNVISCOSITY"/></DDEngineParameter>
  <DDEngineParameter Name="d" Type="float"><ModbusOptions Address="1600" ZandelName="MB_PROC_DENSITY"/></DDEngineParameter>
</DDEngine>
)", "rta.xml");
  const auto description = XMLReadDD::Description::open(dd.path());
  EXPECT_EQ(Work::processValues(description),
            (std::vector<std::string>{"MB_PROC_DENSITY", "MB_PROC_TEMPERATURE",
                                      "MB_PROC_DYNVISCOSITY", "MB_PROC_CONCENTRATION"}));
  EXPECT_TRUE(Work::unwatchable(description, "MB_PROC_DENSITY") == std::nullopt);
  EXPECT_NE(Work::unwatchable(description, "Density"), std::nullopt);
}

TEST(WatchCsv, OneTimeStampThenOneColumnPerParameterAndTheCauseOfAFailure) {
  EXPECT_EQ(Work::csvHeader({"Density", "Gas, name"}), "time,Density,\"Gas, name\"\r\n");
  Work::Round round;
  round.at = std::chrono::system_clock::time_point(std::chrono::sys_days(
                 std::chrono::year_month_day(std::chrono::year(2027), std::chrono::January,
                                             std::chrono::day(5)))) +
             3h + 10min + 7s + 250ms;
  round.readings = {{Modbus::RegisterValue{998.25}, ""},
                    {std::nullopt, "No answer from slave 7, within 300 ms"},
                    {Modbus::RegisterValue{std::string("=cmd")}, ""},
                    {Modbus::RegisterValue{std::int64_t{-5}}, ""}};
  EXPECT_EQ(Work::csvRow(round),
            "2027-01-05T03:10:07.250Z,998.25,\"(No answer from slave 7, within 300 ms)\",'=cmd,-5"
            "\r\n");
}

TEST(WatchSchedule, RoundsKeepTheirSlotsAndASlowOneSkipsThePassedSlot) {
  const auto start = std::chrono::steady_clock::time_point{} + 100s;
  struct Case {
    std::chrono::milliseconds roundEnded;  // after the start
    std::chrono::milliseconds next;        // after the start
  };
  const Case cases[] = {
      {40ms, 1000ms},     // a quick round waits for its slot
      {1040ms, 2000ms},   // the next one too, without the drift of the round's own time
      {2999ms, 3000ms},   // just in time
      {3000ms, 4000ms},   // a slot that has come is the one after
      {5600ms, 6000ms},   // a slow round skips the slot it missed
  };
  for (const Case& c : cases)
    EXPECT_EQ(Work::nextRound(start, 1000ms, start + c.roundEnded) - start, c.next)
        << c.roundEnded.count();
}

}  // namespace
