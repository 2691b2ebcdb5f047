// What kvs-scan read says when the line fails, and late answers: a failure names the line's cause
// (never the description's "no register address"), and a value is never shown under another
// parameter's name.

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "Programs.h"

namespace CliTest {
namespace {

using nlohmann::json;

const std::string kNpx = fixture("Engine.NPX-K4_V15.00.00.xml").string();

std::vector<std::string> readArgs(const Sim& sim, const std::vector<std::string>& ids,
                                  const std::string& address, const std::string& baud,
                                  const std::string& timeoutMs) {
  std::vector<std::string> args{"read"};
  args.insert(args.end(), ids.begin(), ids.end());
  args.insert(args.end(), {"--port", sim.port(), "--address", address, "--baud", baud, "--parity",
                           "E", "--byteorder", "3", "--timeout-ms", timeoutMs, "--dd", kNpx});
  return args;
}

struct FaultCase {
  const char* name;
  std::vector<std::string> simArgs;  // besides the description and address 7 at 19200 baud
  const char* address;               // the address read
  const char* baud;                  // the baud rate read at
  const char* cause;                 // PORT stands for the port; empty: see `causeContains`
  const char* causeContains;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
  *out << c.name;
}

class LineFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(LineFaults, ReadNamesTheLinesCause) {
  const FaultCase& c = GetParam();
  std::vector<std::string> simArgs{"--dd",   kNpx,    "--address", "7",
                                   "--baud", "19200", "--parity",  "E"};
  simArgs.insert(simArgs.end(), c.simArgs.begin(), c.simArgs.end());
  Sim sim(simArgs);
  const RunResult run = runScan(readArgs(sim, {"Density"}, c.address, c.baud, "300"));
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.find("register address"), std::string::npos) << run.err;
  if (*c.cause != '\0') {
    std::string cause = c.cause;
    cause.replace(cause.find("PORT"), 4, sim.port());
    EXPECT_EQ(run.err, "Cannot read \"Density\": " + cause + "\n");
  } else {
    EXPECT_EQ(run.err.rfind("Cannot read \"Density\": ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.causeContains), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" on " + sim.port()), std::string::npos) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, LineFaults,
    ::testing::Values(
        FaultCase{"Silent",
                  {"--silent"},
                  "7",
                  "19200",
                  "No answer from slave 7 on PORT within 300 ms",
                  ""},
        FaultCase{"BadCrc",
                  {"--bad-crc"},
                  "7",
                  "19200",
                  "Invalid CRC in the answer from slave 7 on PORT",
                  ""},
        FaultCase{"OtherAddress",
                  {"--other-address"},
                  "7",
                  "19200",
                  "Answer from slave 8 instead of slave 7 on PORT",
                  ""},
        FaultCase{"Exception2",
                  {"--exception", "2"},
                  "7",
                  "19200",
                  "Exception 2: illegal data address (slave 7 on PORT)",
                  ""},
        // Random bytes: a wrong checksum, another slave or a cut frame, whichever they make.
        FaultCase{"Garbage", {"--garbage"}, "7", "19200", "", "slave 7"},
        FaultCase{
            "WrongAddress", {}, "8", "19200", "No answer from slave 8 on PORT within 300 ms", ""},
        FaultCase{
            "WrongBaudRate", {}, "7", "9600", "No answer from slave 7 on PORT within 300 ms", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// "ID = VALUE" lines of a read, by identifier.
std::map<std::string, std::string> valuesShown(const std::string& out) {
  std::map<std::string, std::string> values;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find(" = ");
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 3);
  }
  return values;
}

// A sensor that answers just around the time-out: each read gets its own value or fails; a late
// answer is never taken as the answer to the next request. The link discards what comes within one
// more time-out after a time-out; an answer later still cannot be told from the next answer on a
// Modbus line, so the time-outs here are long enough that a loaded machine never delays an answer
// that much.
TEST(LateAnswers, NeverShowAValueUnderAnotherParametersName) {
  const std::vector<std::string> ids{"Density", "Temperature", "Concentration"};
  std::map<std::string, std::string> truth;
  {
    Sim sim({"--dd", kNpx, "--address", "7", "--byteorder", "3"});
    const RunResult run = runScan(readArgs(sim, ids, "7", "19200", "1000"));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    truth = valuesShown(run.out);
    ASSERT_EQ(truth.size(), ids.size()) << run.out;
    std::set<std::string> distinct;
    for (const auto& [id, value] : truth) distinct.insert(value);
    ASSERT_EQ(distinct.size(), ids.size()) << "the values must tell the parameters apart";
  }
  struct Case {
    const char* delayMs;
    bool late;  // every answer comes after the time-out
  };
  for (const Case& c : {Case{"1100", true}, Case{"990", false}, Case{"400", false}}) {
    Sim slow({"--dd", kNpx, "--address", "7", "--byteorder", "3", "--delay-ms", c.delayMs});
    const RunResult run = runScan(readArgs(slow, ids, "7", "19200", "1000"));
    const auto shown = valuesShown(run.out);
    for (const auto& [id, value] : shown)
      EXPECT_EQ(value, truth[id]) << id << " with --delay-ms " << c.delayMs << "\n" << run.out;
    if (c.late) {
      EXPECT_TRUE(shown.empty()) << run.out;
    }
    // Every identifier is either shown with its value or named as failed for want of an answer.
    for (const std::string& id : ids)
      EXPECT_TRUE(shown.count(id) ||
                  run.err.find("Cannot read \"" + id + "\": No answer from") != std::string::npos)
          << id << " with --delay-ms " << c.delayMs << "\n"
          << run.out << run.err;
  }
}

}  // namespace
}  // namespace CliTest
