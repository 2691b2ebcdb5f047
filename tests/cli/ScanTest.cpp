// kvs-scan scan against virtual sensors on ptys: found (three families and firmwares), found
// without a description, not found, missing port, Ctrl-C, SIGTERM and SIGHUP, bad options.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "Programs.h"

namespace CliTest {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// One simulated sensor and the settings the scan must report for it. The address must be at least
// 2 and at most 246, because the test searches from one below it to one above it and the valid
// range is 1 to 247.
struct SensorCase {
  const char* name;
  const char* fixture;
  int address;
  const char* parity;
  // Enters the expected combination number, so it must agree with the letter in parity: E is 0, N
  // is 1, O is 2.
  int parityPosition;  // in E, N, O
  int byteorder;
  const char* byteorderLabel;
  int stopbits;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SensorCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const SensorCase& c, std::ostream* out) {
  *out << c.name;
}

class ScanFinds : public ::testing::TestWithParam<SensorCase> {};

TEST_P(ScanFinds, ReportsTheSensorsSettingsAsJson) {
  const SensorCase& c = GetParam();
  // The description is copied into work only. The companion folder stays empty, so what
  // --dd-folder names cannot supply the match.
  TempDir work, companion;
  fs::copy_file(fixture(c.fixture), work / c.fixture);
  Sim sim({"--dd", fixture(c.fixture).string(), "--address", std::to_string(c.address), "--baud",
           "19200", "--parity", c.parity, "--byteorder", std::to_string(c.byteorder), "--stopbits",
           std::to_string(c.stopbits)});

  // Three addresses are searched at one baud rate and one parity. For the sensor at address 5 the
  // range is 4-6: address 4 stays silent and 5 answers.
  const RunResult run =
      runScan({"scan", sim.port(), "--json", "--baud", "19200", "--parity", c.parity, "--address",
               std::to_string(c.address - 1) + "-" + std::to_string(c.address + 1), "--timeout-ms",
               "1000", "--dd-folder", companion.path().string()},
              in(work.path()));

  // An ASSERT, because parsing the output of a failed run would only hide the real error behind a
  // parse exception.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const json result = json::parse(run.out);  // stdout holds the one JSON object and nothing else
  EXPECT_EQ(result["found"], true);
  // The address before the sensor's was tried first; the numbers are those of the full search.
  EXPECT_EQ(result["combinations_tried"], 2);
  // Narrowing the search does not renumber it: each parity covers a block of 247 addresses. That
  // gives 0 * 247 + 5 = 5 for NPX, 2 * 247 + 9 = 503 for RTA_V2_03 and 1 * 247 + 3 = 250 for
  // RTA_V2_01.
  EXPECT_EQ(result["combination"], c.parityPosition * 247 + c.address);
  EXPECT_EQ(result["port"], sim.port());
  EXPECT_EQ(result["address"], c.address);
  EXPECT_EQ(result["baudrate"], 19200);
  EXPECT_EQ(result["parity"], c.parity);
  EXPECT_EQ(result["stopbits"], c.stopbits);
  EXPECT_EQ(result["byteorder"], c.byteorder);
  EXPECT_EQ(result["byteorder_label"], c.byteorderLabel);
  // Must stop the test when it fails, since get<std::string>() on a null value throws.
  ASSERT_TRUE(result["dd"].is_string()) << result.dump();
  // Only the file name is compared, because the folder is a temporary one with a different path on
  // each run.
  EXPECT_EQ(fs::path(result["dd"].get<std::string>()).filename(), c.fixture);
  EXPECT_EQ(result["notes"], "");
  // The core's own lines only with --verbose, and then on stderr.
  EXPECT_EQ(run.err.find("Matched"), std::string::npos) << run.err;
}

// Each row has a different parity and a different byte order (2, 1 and 0), and byte order 3 is
// left to the next test. The names become part of the test names, so they must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Families, ScanFinds,
    ::testing::Values(SensorCase{"NPX", "Engine.NPX-K4_V15.00.00.xml", 5, "E", 0, 2, "2301", 2},
                      SensorCase{"RTA_V2_03", "Engine.RTA05_V2.03.00.xml", 9, "O", 2, 1, "0123", 1},
                      SensorCase{"RTA_V2_01", "Engine.RTA05_V2.01.00.xml", 3, "N", 1, 0, "3210",
                                 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Scan, PersonReadableResultNamesEverySetting) {
  TempDir work, companion;
  fs::copy_file(fixture("Engine.NPX-K4_V15.00.00.xml"), work / "Engine.NPX-K4_V15.00.00.xml");
  Sim sim({"--dd", fixture("Engine.NPX-K4_V15.00.00.xml").string(), "--address", "4", "--parity",
           "O", "--byteorder", "3", "--stopbits", "1"});
  // No --json here, so the same kind of search has to print the labelled text form.
  const RunResult run =
      runScan({"scan", sim.port(), "--baud", "19200", "--parity", "O", "--address", "3-5",
               "--timeout-ms", "1000", "--dd-folder", companion.path().string()},
              in(work.path()));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The spaces after each colon are part of the expected text, so a change to the column alignment
  // fails here. Parity appears as the word Odd, where the JSON result has the letter O.
  for (const char* expected :
       {"Address:      4", "Baud rate:    19200", "Parity:       Odd", "Stop bits:    1",
        "Byte order:   3 (1032)", "Engine.NPX-K4_V15.00.00.xml"})
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
}

TEST(Scan, SensorWithoutDescriptionIsFoundWithNotesAndMarkers) {
  TempDir work, companion;  // neither holds a description
  Sim sim(
      {"--dd", fixture("Engine.RTA05_V2.03.00.xml").string(), "--address", "2", "--parity", "E"});
  const RunResult run =
      runScan({"scan", sim.port(), "--json", "--baud", "19200", "--parity", "E", "--address", "2-3",
               "--timeout-ms", "1000", "--dd-folder", companion.path().string()},
              in(work.path()));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const json result = json::parse(run.out);
  EXPECT_EQ(result["found"], true);
  EXPECT_EQ(result["address"], 2);
  EXPECT_TRUE(result["dd"].is_null()) << result.dump();
  // The conversion to std::string throws if notes is not a string, so it must be text even when
  // there is no description.
  const std::string notes = result["notes"];
  EXPECT_NE(notes.find("Error - No DD Matched"), std::string::npos) << notes;
  // Both errors are searched for as one string, which also fixes their order and that they stand
  // on adjacent lines. The trailing space belongs to the text.
  EXPECT_NE(notes.find("Error - Failed to read ByteOrder\nError - Failed to read StopBit "),
            std::string::npos)
      << notes;
  // Without a description these two keys hold marker strings in place of numbers, so a reader of
  // the JSON must expect both types. The two markers differ by the exclamation mark.
  EXPECT_EQ(result["byteorder"], "Not valid");
  EXPECT_EQ(result["stopbits"], "Not valid!");
  EXPECT_TRUE(result["byteorder_label"].is_null());
}

TEST(Scan, NoAnswerInThePlanIsNotFound) {
  TempDir work;
  // Address 50 lies outside the range 1-10 searched below, so each request runs into its timeout.
  // The short timeout of 20 ms keeps that quick.
  Sim sim({"--dd", fixture("Engine.NPX-K4_V15.00.00.xml").string(), "--address", "50"});
  const RunResult run =
      runScan({"scan", sim.port(), "--json", "--baud", "19200", "--parity", "E", "--address",
               "1-10", "--timeout-ms", "20", "--dd-folder", work.path().string()},
              in(work.path()));
  EXPECT_EQ(run.exitCode, 1) << run.err;
  const json result = json::parse(run.out);
  EXPECT_EQ(result["found"], false);
  // One baud rate, one parity and ten addresses make 10 combinations, all of which must be tried
  // before giving up.
  EXPECT_EQ(result["combinations_tried"], 10);
  // The keys are present with null values, not left out. The const operator[] used here needs the
  // key to exist, as it cannot insert one.
  EXPECT_TRUE(result["address"].is_null());
  EXPECT_TRUE(result["dd"].is_null());

  // The plain form must give the same exit code 1, with its message on standard output.
  const RunResult plain =
      runScan({"scan", sim.port(), "--baud", "19200", "--parity", "E", "--address", "1-10",
               "--timeout-ms", "20", "--dd-folder", work.path().string()},
              in(work.path()));
  EXPECT_EQ(plain.exitCode, 1);
  EXPECT_NE(plain.out.find("No sensor answered"), std::string::npos) << plain.out;
}

TEST(Scan, JsonKeysComeInTheirDocumentedOrder) {
  TempDir work;
  Sim sim({"--dd", fixture("Engine.NPX-K4_V15.00.00.xml").string(), "--address", "50"});
  const RunResult run =
      runScan({"scan", sim.port(), "--json", "--baud", "19200", "--parity", "E", "--address", "1-2",
               "--timeout-ms", "20", "--dd-folder", work.path().string()},
              in(work.path()));
  // ordered_json keeps the keys in the order of the text. The ordinary json type sorts them by
  // name, which would make this test meaningless.
  const nlohmann::ordered_json result = nlohmann::ordered_json::parse(run.out);
  std::vector<std::string> keys;
  for (const auto& item : result.items()) keys.push_back(item.key());
  // The whole list is compared, so a key that is added, dropped or moved fails. The search finds
  // nothing, which shows that the full set of keys is written in that case too.
  EXPECT_EQ(keys, (std::vector<std::string>{"found", "combinations_tried", "combination", "port",
                                            "device", "address", "baudrate", "parity", "stopbits",
                                            "byteorder", "byteorder_label",
                                            "byteorder_confirmed", "dd", "notes", "sensors",
                                            "others", "heard", "error"}));
}

TEST(Scan, PortPulledOutMidScanIsNamedAsTheCause) {
  TempDir work;
  Sim sim({"--silent"});
  // With no address, baud rate or parity given, the plan is long enough to be still running when
  // the simulator stops.
  Running scan({"scan", sim.port(), "--timeout-ms", "5", "--dd-folder", work.path().string()},
               in(work.path()));
  // The port must vanish after the search has begun. If it vanished earlier, the scan would meet a
  // missing port at its start, which is a different result with exit code 3.
  ASSERT_TRUE(scan.waitForStderr("Scanning", std::chrono::seconds(10)));
  sim.stop();
  const RunResult run = scan.finish();
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("The port went away during the scan: No such port: " + sim.port()),
            std::string::npos)
      << run.err;
}

TEST(Scan, PortHeldByAnotherProgramIsBusy) {
  TempDir work;
  Sim sim({"--silent"});
  // Another program holding the port as serial programs do: an exclusive advisory lock.
  const int holder = ::open(sim.port().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  // LOCK_NB makes a failed lock return at once, so the test cannot hang here.
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  const RunResult run = runScan({"scan", sim.port(), "--address", "1"}, in(work.path()));
  EXPECT_EQ(run.exitCode, 3);
  // Standard error is compared as a whole: this one line and nothing else may be printed.
  EXPECT_EQ(run.err, "Port " + sim.port() + " is busy (another program uses it)\n");

  // kvs-scan holds the port the same way while it works.
  ::close(holder);
  // Closing the descriptor released its lock, so this scan can take the port.
  Running first({"scan", sim.port(), "--dd-folder", work.path().string()}, in(work.path()));
  // Wait until the first scan is at work. Starting the second one sooner would make it a race
  // which of them gets the port.
  ASSERT_TRUE(first.waitForStderr("Scanning", std::chrono::seconds(10)));
  const RunResult second = runScan({"scan", sim.port(), "--address", "1"}, in(work.path()));
  EXPECT_EQ(second.exitCode, 3);
  EXPECT_NE(second.err.find("is busy"), std::string::npos) << second.err;
}

TEST(Scan, MissingPortExitsWithThreeAndSaysWhy) {
  const RunResult run = runScan({"scan", "/dev/kvs-no-such-port", "--json"});
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_NE(run.err.find("/dev/kvs-no-such-port"), std::string::npos) << run.err;
  // --json still gives the port's result: its error.
  EXPECT_NE(run.out.find("\"error\": \"No such port: /dev/kvs-no-such-port\""), std::string::npos)
      << run.out;
}

TEST(Scan, CtrlCStopsTheSearchAndExits130) {
  TempDir work;
  Sim sim({"--silent"});
  Running scan({"scan", sim.port(), "--dd-folder", work.path().string()}, in(work.path()));
  // The first progress line shows that the search has started.
  ASSERT_TRUE(scan.waitForStderr("Scanning", std::chrono::seconds(10)));
  // Gives the scan time to get well into its requests, so the signal arrives in the middle of the
  // search.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(scan.pid(), SIGINT);
  const RunResult run = scan.finish();
  // 130 is 128 + 2, the shell's number for a program ended by SIGINT.
  EXPECT_EQ(run.exitCode, 130) << run.err;
  EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
  // An interrupted search must not print a result on standard output, since it has neither found a
  // sensor nor ruled one out.
  EXPECT_EQ(run.out.find("found"), std::string::npos);
}

// The handler that puts a converter's latency timer back lets SIGTERM and SIGHUP end the scan as
// they would have: at once, by the signal (the timer itself: tests/cli/InterruptTest.cpp).
TEST(Scan, SigtermAndSighupEndTheScanByTheSignal) {
  // The expected codes are 128 + 15 = 143 for SIGTERM and 128 + 1 = 129 for SIGHUP. Each signal
  // needs its own simulator and scan, because the signal ends the scan.
  for (const int signal : {SIGTERM, SIGHUP}) {
    TempDir work;
    Sim sim({"--silent"});
    Running scan({"scan", sim.port(), "--dd-folder", work.path().string()}, in(work.path()));
    ASSERT_TRUE(scan.waitForStderr("Scanning", std::chrono::seconds(10)));
    ::kill(scan.pid(), signal);
    const RunResult run = scan.finish();
    EXPECT_EQ(run.exitCode, 128 + signal) << strsignal(signal) << "\n" << run.err;
  }
}

TEST(Scan, BadOptionsAreUsageErrors) {
  TempDir work;
  Sim sim({"--silent"});
  // The port exists in the cases that name one, so exit code 2 can come only from the option. In
  // each row the wrong item is the last argument, which the check on the message relies on.
  const std::vector<std::vector<std::string>> cases{
      {"scan", sim.port(), "--baud", "12345"},
      {"scan", sim.port(), "--parity", "X"},
      {"scan", sim.port(), "--address", "0-5"},
      {"scan", sim.port(), "--address", "9-3"},
      // Lists of decimal numbers, each item given: never hexadecimal, never an empty item.
      {"scan", sim.port(), "--baud", "0x4b00"},
      {"scan", sim.port(), "--baud", ",19200"},
      {"scan", sim.port(), "--baud", "19200,,9600"},
      {"scan", sim.port(), "--baud", "19200,"},
      {"scan", sim.port(), "--baud", "19200,0b1"},
      {"scan", sim.port(), "--parity", "E,,N"},
      {"scan", sim.port(), "--timeout-ms", "0x20"},
      {"scan"},
      {"no-such-command"},
  };
  for (const auto& args : cases) {
    const RunResult run = runScan(args, in(work.path()));
    EXPECT_EQ(run.exitCode, 2) << args.back() << "\n" << run.err;
    // The message names what was wrong.
    const std::string named = args == std::vector<std::string>{"scan"} ? "PORT" : args.back();
    EXPECT_NE(run.err.find(named), std::string::npos) << named << "\n" << run.err;
  }

  // No command at all: the overview with its examples, still a usage error.
  const RunResult bare = runScan({}, in(work.path()));
  EXPECT_EQ(bare.exitCode, 2);
  EXPECT_NE(bare.err.find("Examples:"), std::string::npos) << bare.err;
}

}  // namespace
}  // namespace CliTest
