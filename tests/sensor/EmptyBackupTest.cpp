// A review before any backup: this program must take no backup, so it holds this test alone.

#include <gtest/gtest.h>

#include "SimHarness.h"

namespace {

using namespace SensorTests;

TEST(ReviewSensorValues, EmptyBackupFailsAfterTheHeadingBeforeAnyRead) {
  ASSERT_EQ(ClassDefinition::Sensor::StartingValue.size(), 0u);
  SimSensor harness(simConfig(kBackup));
  for (const bool useWriteLevel : {false, true}) {
    const Outcome review = outcomeOf([&] { harness.sensor.ReviewSensorValues(useWriteLevel); });
    EXPECT_TRUE(review.failed);
    EXPECT_EQ(review.lines,
              std::vector<std::string>{"Changed parameter in reference to the Backup:"});
  }
  EXPECT_TRUE(harness.sim.requests().empty());
}

}  // namespace
