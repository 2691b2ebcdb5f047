// SetToService / SetToMaintenance: the code from the settings reaches the sensor's access-code
// parameter, and nothing the record writes ever shows it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "SimHarness.h"

namespace {

using namespace SensorTests;

// Exercises the two access-level calls against a simulated sensor, checking the printed lines and
// what arrives at the access-code register. The fixture keeps the process environment out of the
// results: it saves and clears the variables, points the settings at a file that is not there, and
// restores everything afterwards. A test first sets its codes, then builds a harness and makes the
// calls inside linesOf, which returns the lines they print. The simulator's record of requests
// then shows whether anything was sent at all.
const char* const kVariables[] = {"KVS_SCANNER_SETTINGS", "KVS_ACCESS_CODE_SERVICE",
                                  "KVS_ACCESS_CODE_MAINTENACE"};

class AccessLevel : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      // The value is copied into a string before unsetenv, which may invalidate the pointer from
      // getenv. A variable that was not set is not saved, so TearDown leaves it unset.
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
    ::setenv("KVS_SCANNER_SETTINGS", (kOwnFixtures + "/no-settings-file.ini").c_str(), 1);
  }
  void TearDown() override {
    // Clearing all of them first removes test values from variables that had none before;
    // restoring alone would leave those behind for later tests.
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // A null argument leaves its variable as it is, which after SetUp means unset: codes("48213",
  // nullptr) is a service code with no maintenance code.
  static void codes(const char* service, const char* maintenance) {
    if (service) ::setenv("KVS_ACCESS_CODE_SERVICE", service, 1);
    if (maintenance) ::setenv("KVS_ACCESS_CODE_MAINTENACE", maintenance, 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

bool mentions(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

constexpr int kAccessCodeAddress = 1279;  // MB_CFG_ENTERACCESSCODE in the RTA description

TEST_F(AccessLevel, WritesTheLevelsCodeIntoTheAccessCodeParameter) {
  codes("48213", "90517");
  SimSensor harness(simConfig(kRta));

  const auto service = linesOf([&] { harness.sensor.SetToService(); });
  EXPECT_EQ(service, std::vector<std::string>{"Set to Service"});
  EXPECT_EQ(harness.sim.lastAccessCode(), 48213);

  const auto maintenance = linesOf([&] { harness.sensor.SetToMaintenance(); });
  EXPECT_EQ(maintenance, std::vector<std::string>{"Set to Maintenace"});
  EXPECT_EQ(harness.sim.lastAccessCode(), 90517);

  // One write per level. The code 90517 is above 65535, so it cannot fit in one 16-bit register.
  const auto writes = harness.writesTo(kAccessCodeAddress);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].count, 2) << "uint32: two registers";
}

TEST_F(AccessLevel, DescriptionWithoutAccessCodeParameterGivesTheFailureLines) {
  codes("48213", "90517");
  SimSensor harness(simConfig(kNpx));
  EXPECT_EQ(linesOf([&] { harness.sensor.SetToService(); }),
            (std::vector<std::string>{"Failed to set sensor to Service level",
                                      "Sensor is possible already in Service level"}));
  EXPECT_EQ(linesOf([&] { harness.sensor.SetToMaintenance(); }),
            std::vector<std::string>{"Failed to set sensor to Maintenace"});
  // Both failures are decided from the description alone, before any request goes out.
  EXPECT_TRUE(harness.sim.requests().empty());
  EXPECT_FALSE(harness.sim.lastAccessCode().has_value());
}

TEST_F(AccessLevel, FailedWritesNeverShowTheCode) {
  // A refusing sensor, and a code the link cannot convert for "uint32" (its error text would
  // carry the value): only the fixed failure lines appear.
  const char* const serviceCodes[] = {"48213", "-48213"};
  for (const char* code : serviceCodes) {
    ::unsetenv("KVS_ACCESS_CODE_SERVICE");
    codes(code, "90517");
    Sim::Config config = simConfig(kRta);
    // The negative code runs without a fault, so its failure can only come from the conversion;
    // 48213 converts and is refused by the sensor.
    if (code[0] != '-') config.fault = Sim::Fault::ExceptionAnswer;
    SimSensor harness(config);
    const auto service = linesOf([&] { harness.sensor.SetToService(); });
    EXPECT_EQ(service, (std::vector<std::string>{"Failed to set sensor to Service level",
                                                 "Sensor is possible already in Service level"}))
        << code;
    // One search covers both rounds, since "-48213" contains "48213".
    EXPECT_FALSE(mentions(service, "48213")) << code;
  }
  Sim::Config config = simConfig(kRta);
  config.fault = Sim::Fault::ExceptionAnswer;
  SimSensor harness(config);
  const auto maintenance = linesOf([&] { harness.sensor.SetToMaintenance(); });
  EXPECT_EQ(maintenance, std::vector<std::string>{"Failed to set sensor to Maintenace"});
  EXPECT_FALSE(mentions(maintenance, "90517"));
}

TEST_F(AccessLevel, WithoutAConfiguredCodeNothingIsWritten) {
  codes("48213", nullptr);
  SimSensor harness(simConfig(kRta));
  std::string message;
  // The exception is caught inside the lambda so that linesOf still returns and the printed lines
  // can be checked too.
  const auto lines = linesOf([&] {
    try {
      harness.sensor.SetToMaintenance();
    } catch (const std::runtime_error& error) {
      message = error.what();
    }
  });
  EXPECT_TRUE(lines.empty());
  EXPECT_NE(message.find("KVS_ACCESS_CODE_MAINTENACE"), std::string::npos) << message;
  EXPECT_NE(message.find("\"Maintenace = <code>\" in the [access] section"), std::string::npos)
      << message;
  // The service code is configured here, so the error about the other code has a real value it
  // could reveal.
  EXPECT_EQ(message.find("48213"), std::string::npos) << message;
  EXPECT_TRUE(harness.sim.requests().empty());
}

}  // namespace
