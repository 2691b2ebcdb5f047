// The working session from found to at work, against virtual sensors: what a command does when
// the line lets it down half-way, and files that must not be mixed up.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "Programs.h"
#include "tests/support/InlineFile.h"

namespace CliTest {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// One writable 16-bit parameter: a restore of it makes a known sequence of requests.
constexpr const char* kOneParameter = R"(<?xml version="1.0" encoding="utf-8"?>
<DDEngine>
  <DDEngineParameter Name="a" Type="uint16">
    <Properties WriteLevel="true"/>
    <ModbusOptions Address="500" ZandelName="P_A"/>
  </DDEngineParameter>
</DDEngine>
)";

std::vector<std::string> simLink(const std::string& dd, std::vector<std::string> more = {}) {
  std::vector<std::string> args{"--dd",     dd,  "--address",   "12", "--baud",     "19200",
                                "--parity", "E", "--byteorder", "3",  "--stopbits", "1"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::vector<std::string> withLink(std::vector<std::string> args, const std::string& port,
                                  const std::string& dd, const std::string& timeoutMs = "2000") {
  args.insert(args.end(),
              {"--port", port, "--address", "12", "--baud", "19200", "--parity", "E",
               "--stopbits", "1", "--byteorder", "3", "--timeout-ms", timeoutMs, "--dd", dd});
  return args;
}

TEST(RestoreReport, AWriteWhoseAnswerCameLateButTookIsWritten) {
  const testsupport::InlineFile dd(kOneParameter, "one.xml");
  TempDir dir;
  const fs::path file = dir / "sensor.json";
  {
    Sim sim(simLink(dd.path()));
    ASSERT_EQ(runScan(withLink({"backup", "--out", file.string()}, sim.port(), dd.path())).exitCode,
              0);
  }
  json edited = json::parse(readFile(file));
  edited["parameters"][0]["value"] = 4321;
  std::ofstream(file) << edited.dump();
  // The answers in turn: the comparison, the first pass's read, then the write, whose answer
  // comes after the time-out although the sensor took the value; then all in time.
  Sim late(simLink(dd.path(), {"--delay-ms", "0,0,1500,0"}));
  const RunResult run = runScan(
      withLink({"restore", "--yes", "--backup", file.string()}, late.port(), dd.path(), "1000"));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.find("Not written"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("Restored 1 parameter."), std::string::npos) << run.out;
  const RunResult now = runScan(withLink({"read", "--json", "P_A"}, late.port(), dd.path()));
  EXPECT_EQ(json::parse(now.out), (json{{"P_A", 4321}})) << now.err;
}

TEST(AccessReport, ALostAnswerLeavesTheLevelUnknownAndSaysHowToCheck) {
  const std::vector<std::vector<std::string>> faults = {{"--bad-crc"}, {"--delay-ms", "1500"}};
  for (const auto& fault : faults) {
    TempDir dir;
    Sim sim(simLink(CliTest::kRta, fault));
    RunOptions options;
    options.env = {{"KVS_ACCESS_CODE_SERVICE", "48213"},
                   {"KVS_SCANNER_SETTINGS", (dir / "no-settings.ini").string()}};
    const RunResult run =
        runScan(withLink({"access", "service"}, sim.port(), kRta, "1000"), options);
    EXPECT_EQ(run.exitCode, 1) << fault[0];
    EXPECT_EQ(run.err.find("was not changed"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("The access level is unknown: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("run kvs-scan access service again"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("48213"), std::string::npos);
  }
}

TEST(TraceFile, ANewNameGivenForTheBackupAndTheTraceIsRefused) {
  TempDir dir;
  Sim sim(simLink(kNpx));
  for (const char* name : {"new.json", "./new.json", "sub/../new.json"}) {
    fs::create_directories(dir / "sub");
    const RunResult run = runScan(withLink({"backup", "--out", (dir / "new.json").string(),
                                            "--trace", (dir / name).string()},
                                           sim.port(), kNpx),
                                  in(dir.path()));
    EXPECT_EQ(run.exitCode, 2) << name << ": " << run.err;
    EXPECT_NE(run.err.find("the trace would overwrite it"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "new.json")) << name;
  }
}

TEST(ReviewReport, ADeadLineGivesItsFailureWithoutTheHeading) {
  TempDir dir;
  const fs::path file = dir / "sensor.json";
  {
    Sim sim(simLink(kNpx));
    ASSERT_EQ(runScan(withLink({"backup", "--out", file.string()}, sim.port(), kNpx)).exitCode, 0);
  }
  Sim dead(simLink(kNpx, {"--silent"}));
  const RunResult run = runScan({"review", "--backup", file.string(), "--port", dead.port(),
                                 "--timeout-ms", "300"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "") << "no heading before the failure";
  EXPECT_NE(run.err.find("Review failed"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace CliTest
