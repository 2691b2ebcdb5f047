// Bytes that arrive between transactions: discarded unseen by default; with the link set to
// report them, the next transaction fails with them before its request goes out.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "link/Link.h"
#include "link/Trace.h"
#include "sim/VirtualSensor.h"

namespace {

using Modbus::Link;
using Modbus::LinkError;

constexpr int kSlave = 7;
constexpr double kAnswerTimeout = 1.5;  // ample for an answer on a busy machine
constexpr double kShortTimeout = 0.02;  // the late sensor's answer never comes within it
constexpr auto kLateBy = std::chrono::milliseconds(150);
constexpr auto kAnswerArrived = std::chrono::milliseconds(1500);  // long after kLateBy

TEST(StrayBytes, ALateAnswerFailsTheNextRequestOnlyWhenReported) {
  struct Case {
    const char* what;
    bool report;
    bool late;  // the first read times out and its answer comes meanwhile
  };
  const Case cases[] = {
      {"reported, late answer waiting", true, true},
      {"reported, nothing waiting", true, false},
      {"not reported, late answer waiting", false, true},
  };
  for (const auto& c : cases) {
    Sim::Config config;
    config.address = kSlave;
    config.answerDelay = c.late ? kLateBy : std::chrono::milliseconds(0);
    Sim::VirtualSensor sensor(config);
    sensor.start();
    Modbus::LinkSettings settings;
    settings.comport = sensor.devicePath();
    settings.MBadress = kSlave;
    settings.MBTimeout = c.late ? kShortTimeout : kAnswerTimeout;
    Link link(settings);
    link.setQuietGuard(false);
    link.setReportStrays(c.report);
    std::vector<Modbus::TraceEvent> events;
    link.setTrace([&events](const Modbus::TraceEvent& event) { events.push_back(event); });

    bool firstAnswered = true;
    try {
      link.read("string", 101, 14);
    } catch (const LinkError& error) {
      firstAnswered = false;
      EXPECT_EQ(error.kind(), LinkError::Kind::Timeout) << c.what;
    }
    EXPECT_EQ(firstAnswered, !c.late) << c.what;
    std::this_thread::sleep_for(kAnswerArrived);

    settings.MBTimeout = kAnswerTimeout;
    link.configure(settings);
    const bool refused = c.report && c.late;
    try {
      link.read("string", 101, 14);
      EXPECT_FALSE(refused) << c.what << ": the stray answer went unnoticed";
    } catch (const LinkError& error) {
      EXPECT_TRUE(refused) << c.what << ": " << error.what();
      EXPECT_EQ(error.kind(), LinkError::Kind::BadAnswer) << c.what;
      EXPECT_EQ(error.errorNumber(), EBUSY) << error.what();
    }
    // A refused transaction sends nothing.
    EXPECT_EQ(sensor.requests().size(), refused ? 1U : 2U) << c.what;
    if (refused) {
      ASSERT_FALSE(events.empty()) << c.what;
      EXPECT_EQ(events.back().kind, Modbus::TraceEvent::Kind::Rejected) << c.what;
      EXPECT_EQ(events.back().bytes.size(), 5U + 14U) << c.what << ": the late answer's bytes";
    }
  }
}

}  // namespace
