// What kvs-scan scan states about what it heard: answers it could not use, devices whose identity
// holds a capital V or D but that are no sensor of ours, a byte order no order confirmed, and the
// count of combinations tried where answers came late or the port went away.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "Programs.h"
#include "WithDescriptions.h"

namespace CliTest {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::vector<std::string> scanArgs(const std::string& port, const std::string& addresses,
                                  const std::string& timeoutMs,
                                  const std::vector<std::string>& more = {}) {
  std::vector<std::string> args{"scan",      port,      "--baud",       "19200",   "--parity",
                                "E",         "--address", addresses, "--timeout-ms", timeoutMs,
                                "--dd-folder", "."};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The slave addresses of the requests in a trace file, in order.
std::vector<int> requestedSlaves(const fs::path& trace) {
  std::vector<int> slaves;
  std::istringstream lines(readFile(trace));
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find(" -> request ");
    if (at == std::string::npos) continue;
    slaves.push_back(std::stoi(line.substr(at + 12, 2), nullptr, 16));
  }
  return slaves;
}

// The requests in a trace file that went out and met the line (an answer, a time-out, a refused
// answer), not those that the port's failure ended.
std::size_t requestsMade(const fs::path& trace) {
  std::size_t made = 0;
  bool pending = false;
  std::istringstream lines(readFile(trace));
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" -> request ") != std::string::npos) {
      made += pending ? 1 : 0;
      pending = true;
    } else if (line.find(" !! port ") != std::string::npos) {
      pending = false;
    }
  }
  return made + (pending ? 1 : 0);
}

// ---- answers that could not be used ----------------------------------------------------------

struct HeardCase {
  const char* name;
  std::vector<std::string> simArgs;  // a sensor at address 2, 19200 baud, even parity
  std::vector<std::string> scanMore;
  const char* kind;                  // in "heard"; empty: whichever the bytes make
  const char* said;                  // in the text output's hint
};

void PrintTo(const HeardCase& c, std::ostream* out) {
  *out << c.name;
}

class HeardButNotUsed : public WithDescriptions, public ::testing::WithParamInterface<HeardCase> {};

TEST_P(HeardButNotUsed, TheScanSaysWhatItHeard) {
  const HeardCase& c = GetParam();
  std::vector<std::string> simArgs{"--dd", kNpx, "--address", "2"};
  simArgs.insert(simArgs.end(), c.simArgs.begin(), c.simArgs.end());
  Sim device(simArgs);

  const RunResult run = scan(scanArgs(device.port(), "1-3", "1000", c.scanMore));
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.out.find("No sensor answered on " + device.port() + " (3 combinations tried).\n"
                         "Hint: the search heard what it could not use:\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;

  std::vector<std::string> jsonArgs = c.scanMore;
  jsonArgs.push_back("--json");
  const RunResult asJson = scan(scanArgs(device.port(), "1-3", "1000", jsonArgs));
  const json result = json::parse(asJson.out);
  ASSERT_FALSE(result["heard"].empty()) << result.dump(2);
  if (*c.kind != '\0') {
    EXPECT_EQ(result["heard"][0]["kind"], c.kind) << result.dump(2);
    EXPECT_EQ(result["heard"][0]["baudrate"], 19200);
    EXPECT_EQ(result["heard"][0]["parity"], "E");
  }
  EXPECT_EQ(result["found"], false);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HeardButNotUsed,
    ::testing::Values(
        HeardCase{"BadChecksum",
                  {"--bad-crc"},
                  {},
                  "bad checksum",
                  "  an answer with a bad checksum at 19200/E\n"},
        HeardCase{"OtherSlave",
                  {"--other-address"},
                  {},
                  "other slave",
                  "  an answer from slave 3 to a request for 2 at 19200/E\n"},
        // Garbage is no frame, or (rarely) a frame with a bad checksum: either is explained.
        HeardCase{"Garbage", {"--garbage"}, {}, "", " come"},
        // A converter that does not echo, with --echo on: its answers are taken for the echo.
        HeardCase{"EchoForcedOn", {}, {"--echo", "on"}, "", "--echo on was given: try --echo auto"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- identities with a capital V or D that are no sensor of ours ------------------------------

using ForeignTexts = WithDescriptions;

TEST_F(ForeignTexts, AFamilyLetterMakesNoSensorAndTheSensorAfterItIsReached) {
  for (const std::string text : {"MODBUS GATEWAY", "ACME VFD 2.2kW", "Siemens PLC V5"}) {
    Sim bus({"--baud", "19200", "--parity", "E", "--slave",
             "address=2,kind=foreign-identity,identity=" + text, "--slave",
             "address=4,dd=" + kNpx + ",byteorder=1"});

    const RunResult run = scan(scanArgs(bus.port(), "2-4", "1000"));
    ASSERT_EQ(run.exitCode, 0) << text << "\n" << run.err;
    EXPECT_NE(run.out.find("Sensor found\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  Address:      4\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(text), std::string::npos) << text << " shown as the sensor\n" << run.out;

    const RunResult all = scan(scanArgs(bus.port(), "2-4", "1000", {"--all", "--json"}));
    ASSERT_EQ(all.exitCode, 0) << all.err;
    const json result = json::parse(all.out);
    ASSERT_EQ(result["sensors"].size(), 1U) << result.dump(2);
    EXPECT_EQ(result["sensors"][0]["address"], 4);
    ASSERT_EQ(result["others"].size(), 1U) << result.dump(2);
    EXPECT_EQ(result["others"][0]["address"], 2);
    EXPECT_EQ(result["others"][0]["answer"], text);
    EXPECT_EQ(result["combinations_tried"], 3);
  }
}

// ---- late answers --------------------------------------------------------------------------------

// A sensor that answers once in 30 ms and from then on in 700 ms, while the search waits 300 ms
// (as one that answers in 5 ms and then in 120 ms does with the 40 ms of 19200 baud, with room for
// a loaded machine): found, and read with a time-out that fits it.
using SlowSensor = WithDescriptions;

TEST_F(SlowSensor, WhoseAnswersSlowDownIsFoundAndReadWithATimeOutThatFits) {
  Sim sensor({"--dd", kNpx, "--address", "2", "--delay-ms", "30,700"});
  const RunResult run = scan(scanArgs(sensor.port(), "1-3", "300"));
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Sensor found\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  Address:      2\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  Byte order:   0 (3210)\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" ms (it answers later than the search's time-out)\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("Not valid"), std::string::npos) << run.out;
}

// ---- a byte order that no order confirmed ----------------------------------------------------

TEST(ScanByteOrder, NotConfirmedIsMarkedInTextJsonAndCsv) {
  TempDir work;
  // The scanner's copy of the description has Float0 limits that no value the sensor sends can
  // meet, whatever the byte order.
  const std::string name = fs::path(kNpx).filename().string();
  std::string text = readFile(kNpx);
  const std::string limits = "<Properties Min=\"0.4\" Max=\"0.6\" WriteLevel=\"false\"/>\n"
                             "    <ModbusOptions Address=\"3036\" ZandelName=\"Float0\"/>";
  const auto at = text.find(limits);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, limits.size(),
               "<Properties Min=\"7000\" Max=\"7001\" WriteLevel=\"false\"/>\n"
               "    <ModbusOptions Address=\"3036\" ZandelName=\"Float0\"/>");
  std::ofstream(work / name, std::ios::binary) << text;
  Sim sensor({"--dd", kNpx, "--address", "2", "--byteorder", "1"});

  const RunResult run = runScan(scanArgs(sensor.port(), "2", "1000"), in(work.path()));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("  Byte order:   3 (1032), not confirmed\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  Notes:        Byte order not confirmed: Float0 lay outside its limits "
                         "in every byte order; 3 (1032) is only the last one tried\n"),
            std::string::npos)
      << run.out;

  const RunResult asJson = runScan(scanArgs(sensor.port(), "2", "1000", {"--json"}), in(work.path()));
  const json result = json::parse(asJson.out);
  EXPECT_EQ(result["byteorder"], 3);
  EXPECT_EQ(result["byteorder_confirmed"], false);
  EXPECT_EQ(result["sensors"][0]["byteorder_confirmed"], false);
  EXPECT_EQ(result["notes"].get<std::string>().rfind("Byte order not confirmed: ", 0), 0U)
      << result.dump(2);

  const RunResult asCsv = runScan(scanArgs(sensor.port(), "2", "1000", {"--csv"}), in(work.path()));
  std::istringstream rows(asCsv.out);
  std::string header, row;
  std::getline(rows, header);
  std::getline(rows, row);
  EXPECT_NE(header.find(",byteorder_label,byteorder_confirmed,"), std::string::npos) << header;
  EXPECT_NE(row.find(",3,1032,false,"), std::string::npos) << row;
  EXPECT_NE(row.find("Byte order not confirmed"), std::string::npos) << row;

  // With limits the value meets, the order found is confirmed.
  fs::copy_file(kNpx, work / name, fs::copy_options::overwrite_existing);
  const json confirmed =
      json::parse(runScan(scanArgs(sensor.port(), "2", "1000", {"--json"}), in(work.path())).out);
  EXPECT_EQ(confirmed["byteorder"], 1);
  EXPECT_EQ(confirmed["byteorder_confirmed"], true);
  EXPECT_EQ(confirmed["notes"], "");
}

// ---- combinations tried ----------------------------------------------------------------------

// Another maker's device answering an exception 1.5 s late (the search waits 1 s): it is
// traced back and reported, and the count of combinations tried is the requests of the plan in
// the trace, one per address.
using CombinationsTried = WithDescriptions;

TEST_F(CombinationsTried, ALateExceptionAnswerLeavesTheCountAtTheRequestsMade) {
  Sim device({"--address", "3", "--exception", "2", "--delay-ms", "1500,1500,1500,20"});
  const fs::path trace = work / "trace.txt";
  const RunResult run = scan(
      scanArgs(device.port(), "1-6", "1000", {"--json", "--all", "--trace", trace.string()}));
  EXPECT_EQ(run.exitCode, 1) << run.err;
  const json result = json::parse(run.out);
  ASSERT_EQ(result["others"].size(), 1U) << result.dump(2);
  EXPECT_EQ(result["others"][0]["address"], 3);
  EXPECT_EQ(result["others"][0]["combination"], 3);
  const std::vector<int> slaves = requestedSlaves(trace);
  const std::set<int> planned(slaves.begin(), slaves.end());
  EXPECT_EQ(planned, (std::set<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(result["combinations_tried"], 6) << result.dump(2);
}

// A converter pulled out during the scan: the combinations tried are the requests that went out.
TEST_F(CombinationsTried, APulledConverterLeavesTheCountAtTheRequestsMade) {
  Sim sim({"--silent"});
  const fs::path trace = work / "trace.txt";
  Running running({"scan", sim.port(), "--baud", "19200", "--parity", "E", "--timeout-ms", "50",
                   "--dd-folder", ".", "--json", "--trace", trace.string()},
                  in(work.path()));
  ASSERT_TRUE(running.waitForStderr("Scanning", std::chrono::seconds(10)));
  // Some requests go out first.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (requestedSlaves(trace).size() < 5 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  sim.stop();
  const RunResult run = running.finish();
  EXPECT_EQ(run.exitCode, 1) << run.err;
  const json result = json::parse(run.out);
  const auto requests = requestsMade(trace);
  EXPECT_GE(requests, 4U);
  EXPECT_LT(requests, 247U);
  EXPECT_EQ(result["combinations_tried"], requests) << result.dump(2) << readFile(trace);
  EXPECT_NE(run.err.find("The port went away during the scan"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace CliTest
