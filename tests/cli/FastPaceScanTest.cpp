// kvs-scan scan --pace fast as a user runs it: with the other scan options, on a bus that behaves
// like a real one (half duplex, a converter that holds answers for 16 ms).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "Programs.h"

namespace CliTest {
namespace {

using nlohmann::json;

const std::vector<std::string> kLineTrueBus{
    "--baud", "19200", "--parity", "E", "--line-timing", "--half-duplex",
    "--converter-latency-ms", "16", "--turnaround-ms", "5", "--slave",
    "address=3,dd=" + kNpx + ",byteorder=1", "--slave", "address=4,dd=" + kRta + ",byteorder=3",
    "--slave", "address=7,kind=foreign-identity,identity=ACME PLC 7"};

TEST(FastPace, FindsEveryDeviceOnTheBusWithTheOtherOptions) {
  TempDir work;
  for (const std::string& dd : {kNpx, kRta})
    std::filesystem::copy_file(dd, work / std::filesystem::path(dd).filename().string());
  Sim bus(kLineTrueBus);
  const std::string trace = (work / "trace.txt").string();
  const RunResult run =
      runScan({"scan", bus.port(), "--pace", "fast", "--all", "--json", "--order", "likely",
               "--baud", "19200", "--parity", "E", "--address", "1-10", "--timeout-ms", "1000",
               "--trace", trace, "--dd-folder", "."},
              in(work.path()));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const json result = json::parse(run.out);
  ASSERT_TRUE(result["sensors"].is_array()) << result.dump();
  std::vector<int> combinations;
  for (const auto& sensor : result["sensors"]) combinations.push_back(sensor["combination"]);
  std::sort(combinations.begin(), combinations.end());
  EXPECT_EQ(combinations, (std::vector<int>{3, 4})) << result.dump();
  ASSERT_EQ(result["others"].size(), 1U) << result.dump();
  EXPECT_EQ(result["others"][0]["combination"], 7) << result.dump();
  // Every combination of the plan was asked, some again after what was heard.
  EXPECT_GE(result["combinations_tried"].get<int>(), 10) << result.dump();
  EXPECT_NE(readFile(trace).find("request 0a 03 00 65 00 07"), std::string::npos)
      << "the last address was asked";
}

TEST(FastPace, PaceIsSpecOrFast) {
  TempDir work;
  Sim sim({"--silent"});
  for (const std::string pace : {"slow", "", "FAST"}) {
    const RunResult run = runScan({"scan", sim.port(), "--pace", pace}, in(work.path()));
    EXPECT_EQ(run.exitCode, 2) << pace << "\n" << run.err;
    EXPECT_NE(run.err.find("--pace"), std::string::npos) << run.err;
  }
  const RunResult help = runScan({"scan", "--help"}, in(work.path()));
  EXPECT_NE(help.out.find("What fast costs"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace CliTest
