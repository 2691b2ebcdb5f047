// The working session from found to at work, against virtual sensors: what a command does when
// the line lets it down half-way, and files that must not be mixed up.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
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

// Arguments for a virtual sensor at address 12, 19200 baud, even parity, one stop bit and byte
// order 3. Extra options, such as faults to simulate, go at the end.
std::vector<std::string> simLink(const std::string& dd, std::vector<std::string> more = {}) {
  std::vector<std::string> args{"--dd",     dd,  "--address",   "12", "--baud",     "19200",
                                "--parity", "E", "--byteorder", "3",  "--stopbits", "1"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Adds the connection options that match simLink. The two must be changed together, or the
// commands would no longer reach the sensor. The time-out is a parameter because some tests need
// one shorter than the delay they simulate.
std::vector<std::string> withLink(std::vector<std::string> args, const std::string& port,
                                  const std::string& dd, const std::string& timeoutMs = "2000") {
  args.insert(args.end(),
              {"--port", port, "--address", "12", "--baud", "19200", "--parity", "E",
               "--stopbits", "1", "--byteorder", "3", "--timeout-ms", timeoutMs, "--dd", dd});
  return args;
}

// A write that timed out may still have reached the sensor. The restore has to find out what the
// sensor holds before it reports the parameter as not written.
TEST(RestoreReport, AWriteWhoseAnswerCameLateButTookIsWritten) {
  const testsupport::InlineFile dd(kOneParameter, "one.xml");
  TempDir dir;
  const fs::path file = dir / "sensor.json";
  {
    // The block ends this sensor once the backup is taken; the restore below runs against a second
    // one with delays.
    Sim sim(simLink(dd.path()));
    ASSERT_EQ(runScan(withLink({"backup", "--out", file.string()}, sim.port(), dd.path())).exitCode,
              0);
  }
  json edited = json::parse(readFile(file));
  // The file is edited so that the restore has a difference to write. The description has a single
  // parameter, so index 0 is P_A.
  edited["parameters"][0]["value"] = 4321;
  std::ofstream(file) << edited.dump();
  // The answers in turn: the comparison, the first pass's read, then the write, whose answer
  // comes after the time-out although the sensor took the value; then all in time.
  Sim late(simLink(dd.path(), {"--delay-ms", "0,0,1500,0"}));
  // With a time-out of 1000 ms, the answer delayed by 1500 ms is late by half a second, while
  // those with a delay of 0 arrive in time.
  const RunResult run = runScan(
      withLink({"restore", "--yes", "--backup", file.string()}, late.port(), dd.path(), "1000"));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.find("Not written"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("Restored 1 parameter."), std::string::npos) << run.out;
  // A separate read asks the sensor itself, so the result does not rest on the restore's own
  // report.
  const RunResult now = runScan(withLink({"read", "--json", "P_A"}, late.port(), dd.path()));
  EXPECT_EQ(json::parse(now.out), (json{{"P_A", 4321}})) << now.err;
}

// An answer that is damaged or late does not tell whether the sensor took the request. The command
// may therefore claim neither the new level nor that the old one still holds.
TEST(AccessReport, ALostAnswerLeavesTheLevelUnknownAndSaysHowToCheck) {
  // The first fault spoils the checksum of the answers; the second sends them after 1500 ms, past
  // the time-out of 1000 ms given below.
  const std::vector<std::vector<std::string>> faults = {{"--bad-crc"}, {"--delay-ms", "1500"}};
  for (const auto& fault : faults) {
    TempDir dir;
    Sim sim(simLink(CliTest::kRta, fault));
    RunOptions options;
    // The access code comes through the environment. The settings path names a file that is never
    // created, so settings on the machine running the test cannot change the result.
    options.env = {{"KVS_ACCESS_CODE_SERVICE", "48213"},
                   {"KVS_SCANNER_SETTINGS", (dir / "no-settings.ini").string()}};
    const RunResult run =
        runScan(withLink({"access", "service"}, sim.port(), kRta, "1000"), options);
    EXPECT_EQ(run.exitCode, 1) << fault[0];
    EXPECT_EQ(run.err.find("was not changed"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("The access level is unknown: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("run kvs-scan access service again"), std::string::npos) << run.err;
    // The access code must not be repeated in the error output.
    EXPECT_EQ(run.err.find("48213"), std::string::npos);
  }
}

// Neither name exists yet, so the clash must be found by comparing where the paths lead, not by
// looking at existing files. The three spellings all lead to new.json in the working folder.
TEST(TraceFile, ANewNameGivenForTheBackupAndTheTraceIsRefused) {
  TempDir dir;
  Sim sim(simLink(kNpx));
  for (const char* name : {"new.json", "./new.json", "sub/../new.json"}) {
    // The spelling sub/../new.json needs this folder to exist. In later rounds the call finds it
    // there and does nothing.
    fs::create_directories(dir / "sub");
    const RunResult run = runScan(withLink({"backup", "--out", (dir / "new.json").string(),
                                            "--trace", (dir / name).string()},
                                           sim.port(), kNpx),
                                  in(dir.path()));
    EXPECT_EQ(run.exitCode, 2) << name << ": " << run.err;
    EXPECT_NE(run.err.find("the trace would overwrite it"), std::string::npos) << run.err;
    // The refusal must come before either file is opened for writing. This also leaves the name
    // unused for the next spelling.
    EXPECT_FALSE(fs::exists(dir / "new.json")) << name;
  }
}

// The backup is taken from a working sensor first, since the review needs a valid file. The sensor
// that takes its place never answers.
TEST(ReviewReport, ADeadLineGivesItsFailureWithoutTheHeading) {
  TempDir dir;
  const fs::path file = dir / "sensor.json";
  {
    Sim sim(simLink(kNpx));
    ASSERT_EQ(runScan(withLink({"backup", "--out", file.string()}, sim.port(), kNpx)).exitCode, 0);
  }
  Sim dead(simLink(kNpx, {"--silent"}));
  // Only the port and the time-out are given here; the other connection settings have to come from
  // the backup file.
  const RunResult run = runScan({"review", "--backup", file.string(), "--port", dead.port(),
                                 "--timeout-ms", "300"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "") << "no heading before the failure";
  EXPECT_NE(run.err.find("Review failed"), std::string::npos) << run.err;
}

// ---- the sensor file, and the byte order the values are read in ----------------------------------

// An NPX sensor as the README's new user finds it: 115200 baud, no parity, address 17, two stop
// bits, byte order 2.
class FoundSensor : public ::testing::Test {
 protected:
  // The description is copied so that a scan finds it in the working folder and a test can change
  // it without touching the original.
  void SetUp() override {
    fs::copy_file(kNpx, dir / fs::path(kNpx).filename());
    dd = (dir / fs::path(kNpx).filename()).string();
  }
  // Runs in the test's own folder, so relative names resolve there.
  RunResult kvs(const std::vector<std::string>& args) { return runScan(args, in(dir.path())); }
  // The settings typed in full, as the scan printed them.
  std::vector<std::string> typed(std::vector<std::string> args) {
    // The byte order must stay the last argument: tests replace args.back() to try a wrong one.
    args.insert(args.end(), {"--port", sim.port(), "--dd", dd, "--address", "17", "--baud",
                             "115200", "--parity", "N", "--stopbits", "2", "--byteorder", "2"});
    return args;
  }
  // Baud rate, parity and address are given to narrow the scan. Stop bits and byte order are left
  // out, so the values saved for them come from the scan itself.
  RunResult scanAndSave(const fs::path& file) {
    return kvs({"scan", sim.port(), "--baud", "115200", "--parity", "N", "--address", "17",
                "--dd-folder", dir.path().string(), "--save", file.string()});
  }

  TempDir dir;
  std::string dd;
  // The sensor runs on the original description, not on the copy in dir. A test that changes the
  // copy changes what kvs-scan expects, but not what the sensor sends.
  Sim sim{{"--dd", kNpx, "--address", "17", "--baud", "115200", "--parity", "N", "--stopbits", "2",
           "--byteorder", "2"}};
};

// The same parameters are read with typed settings first, and that result is the yardstick for the
// reads through a saved file, a scan's JSON output and a backup.
TEST_F(FoundSensor, ScanSaveGivesEveryLaterCommandTheSettingsFound) {
  const fs::path file = dir / "sensor.json";
  const RunResult scan = scanAndSave(file);
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
  EXPECT_NE(scan.err.find("Saved 1 sensor to " + file.string()), std::string::npos) << scan.err;
  // Masks out the owner's bits: neither the group nor others may have any access to the file.
  EXPECT_EQ(fs::status(file).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
  const json saved = json::parse(readFile(file));
  EXPECT_EQ(saved["format"], "kvs-scan sensor");
  EXPECT_EQ(saved["link"], (json{{"port", sim.port()}, {"address", 17}, {"baudrate", 115200},
                                 {"parity", "N"}, {"stopbits", 2}, {"byteorder", 2},
                                 {"timeout_ms", 300}}));
  EXPECT_EQ(saved["byteorder_confirmed"], true);
  // The path is saved in absolute form, so the file still finds its description when a command
  // runs in another folder.
  EXPECT_EQ(saved["dd"], fs::absolute(dd).string());
  EXPECT_EQ(saved["family"], "NPX-K4");
  // rfind with position 0 looks at the start of the text alone, so this asks whether the identity
  // begins with the family name.
  EXPECT_TRUE(saved["identity"].get<std::string>().rfind("NPX-K4", 0) == 0) << saved;
  EXPECT_TRUE(std::regex_match(saved["found"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(saved["tool"].get<std::string>().rfind("kvs-scan ", 0), 0u);

  const std::vector<std::string> ids{"read", "--json", "Density", "Temperature", "Serial Number"};
  const RunResult expected = kvs(typed(ids));
  ASSERT_EQ(expected.exitCode, 0) << expected.err;
  // Ties the serial number the scan saved to the one read from the sensor.
  EXPECT_EQ(json::parse(expected.out)["Serial Number"], saved["serial_number"]);
  std::vector<std::string> withFile = ids;
  withFile.insert(withFile.end(), {"--sensor", file.string()});
  const RunResult read = kvs(withFile);
  EXPECT_EQ(read.exitCode, 0) << read.err;
  // Compared as parsed JSON, so spacing and the order of the keys do not matter.
  EXPECT_EQ(json::parse(read.out), json::parse(expected.out));

  // A scan's --json output and a backup file serve as sensor files too.
  const RunResult asJson = kvs({"scan", sim.port(), "--baud", "115200", "--parity", "N",
                                "--address", "17", "--dd-folder", dir.path().string(), "--json"});
  ASSERT_EQ(asJson.exitCode, 0) << asJson.err;
  std::ofstream(dir / "scan.json") << asJson.out;
  const fs::path backup = dir / "backup.json";
  ASSERT_EQ(kvs({"backup", "--out", backup.string(), "--sensor", file.string()}).exitCode, 0);
  for (const fs::path& other : {dir / "scan.json", backup}) {
    std::vector<std::string> args = ids;
    args.insert(args.end(), {"--sensor", other.string()});
    const RunResult again = kvs(args);
    EXPECT_EQ(again.exitCode, 0) << other << again.err;
    EXPECT_EQ(json::parse(again.out), json::parse(expected.out)) << other;
  }

  // An option beside the file wins, and standard error says so.
  const RunResult beside = kvs({"read", "Density", "--sensor", file.string(), "--address", "18",
                                "--timeout-ms", "300"});
  // The sensor is at address 17, so the failure at 18 shows that the option was really used on the
  // line and not just announced.
  EXPECT_EQ(beside.exitCode, 1);
  EXPECT_NE(beside.err.find("--address 18 is used in place of the file's 17"), std::string::npos)
      << beside.err;
  EXPECT_NE(beside.err.find("No answer from slave 18"), std::string::npos) << beside.err;
}

// Unusable files come first, then files that are well formed but no longer match the sensor, and
// last the two remedies the messages offer: --entry and a setting typed beside the file.
TEST_F(FoundSensor, ASensorFileThatCannotBeUsedIsRefusedWithTheCause) {
  const fs::path file = dir / "sensor.json";
  ASSERT_EQ(scanAndSave(file).exitCode, 0);
  json saved = json::parse(readFile(file));
  json lacking = saved;
  // Text in place of the number stands for a byte order that the scan could not tell.
  lacking["link"]["byteorder"] = "Not valid";
  std::ofstream(dir / "lacking.json") << lacking.dump();
  std::ofstream(dir / "two.json") << json::array({saved, saved}).dump();
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  // The command must refuse it by its type, or the test would hang.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> sensor;
    int exitCode;
    const char* says;
  };
  // A file that merely lacks a setting ends with 2, as the user can supply it with an option. The
  // other cases end with 1.
  const Case cases[] = {
      {{"--sensor", (dir / "missing.json").string()}, 1, "Cannot read the sensor file"},
      {{"--sensor", dir.path().string()}, 1, "not a sensor file"},
      {{"--sensor", (dir / "fifo").string()}, 1, "not a sensor file"},
      {{"--sensor", kNpx}, 1, "cannot be used: not valid JSON"},
      {{"--sensor", (dir / "lacking.json").string()}, 2,
       "holds no byte order (the scan could not tell it); give --byteorder"},
      {{"--sensor", (dir / "two.json").string()}, 1, "holds 2 sensors; pick one with --entry N"},
      {{"--sensor", (dir / "two.json").string(), "--entry", "3"}, 1, "--entry 3 is not one of them"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"read", "Density"};
    args.insert(args.end(), c.sensor.begin(), c.sensor.end());
    const RunResult run = kvs(args);
    // sensor[1] is the path of the file, which tells the cases apart in a failure message.
    EXPECT_EQ(run.exitCode, c.exitCode) << c.sensor[1] << ": " << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.sensor[1] << ": " << run.err;
    EXPECT_EQ(run.out, "");
  }
  // A file from another port, and a sensor that has since moved to other settings.
  json elsewhere = saved;
  // A port that does not exist gives exit code 3, unlike the silent sensor below, which gives 1.
  elsewhere["link"]["port"] = (dir / "no-such-port").string();
  std::ofstream(dir / "elsewhere.json") << elsewhere.dump();
  const RunResult gone = kvs({"read", "Density", "--sensor", (dir / "elsewhere.json").string()});
  EXPECT_EQ(gone.exitCode, 3);
  EXPECT_NE(gone.err.find("give --port beside --sensor"), std::string::npos) << gone.err;
  json moved = saved;
  // No sensor answers at address 18. The short time-out in the file keeps the wait brief.
  moved["link"]["address"] = 18;
  moved["link"]["timeout_ms"] = 200;
  std::ofstream(dir / "moved.json") << moved.dump();
  const RunResult silent = kvs({"read", "Density", "--sensor", (dir / "moved.json").string()});
  EXPECT_EQ(silent.exitCode, 1);
  EXPECT_NE(silent.err.find("The sensor does not answer at the settings of "), std::string::npos)
      << silent.err;
  EXPECT_NE(silent.err.find("scan again with --save"), std::string::npos) << silent.err;

  // Entries are counted from 1: of the two in the file, 2 picks the last, while 3 was refused
  // above.
  const RunResult picked =
      kvs({"read", "Density", "--sensor", (dir / "two.json").string(), "--entry", "2"});
  EXPECT_EQ(picked.exitCode, 0) << picked.err;
  const RunResult filled = kvs({"read", "Density", "--sensor", (dir / "lacking.json").string(),
                                "--byteorder", "2"});
  EXPECT_EQ(filled.exitCode, 0) << "a setting given fills the gap: " << filled.err;
}

// The check compares Float0 with its limits in the description. In byte order 2 it reads 0.52,
// inside 0.4 to 0.6; in order 0 the same registers give a number outside them. That is how the
// message can name the order to use.
TEST_F(FoundSensor, AWrongByteOrderFailsBeforeAnyValueAndNamesTheRightOne) {
  std::vector<std::string> args = typed({"read", "Density", "Serial Number"});
  // Replaces the last argument that typed() adds.
  args.back() = "0";  // --byteorder 0
  const RunResult run = kvs(args);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(std::regex_search(
      run.err, std::regex(R"(^Byte order 0 \(3210\) does not fit this sensor: Float0 reads \S+ )"
                          R"(there, outside 0\.4 to 0\.6; in byte order 2 \(2301\) it reads 0\.52\. )"
                          R"(Pass --byteorder 2, or --sensor FILE from its scan\.)")))
      << run.err;

  // Writes too: nothing is sent.
  std::vector<std::string> write = typed({"write", "Density Offset", "1.5"});
  // This has to come before the trace options are appended, while the byte order is still the last
  // argument.
  write.back() = "3";
  const fs::path trace = dir / "trace.txt";
  write.insert(write.end(), {"--trace", trace.string()});
  const RunResult refused = kvs(write);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("Pass --byteorder 2"), std::string::npos) << refused.err;
  // The trace shows bytes in hexadecimal: 11 is address 17 and 10 is the Modbus function that
  // writes several registers. Reads made by the byte order check may appear in the trace; a write
  // may not.
  EXPECT_EQ(readFile(trace).find("-> request 11 10"), std::string::npos) << readFile(trace);
}

// The values must equal those read with the settings typed in full, and with --verbose the command
// names the order it settled on.
TEST_F(FoundSensor, WithoutAByteOrderTheOneThatFitsIsUsed) {
  // The README's settings without --byteorder and --stopbits.
  const RunResult run = kvs({"read", "--json", "Density", "Temperature", "--verbose", "--port",
                             sim.port(), "--dd", dd, "--address", "17", "--baud", "115200",
                             "--parity", "N"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const RunResult expected = kvs(typed({"read", "--json", "Density", "Temperature"}));
  EXPECT_EQ(json::parse(run.out), json::parse(expected.out));
  EXPECT_NE(run.err.find("Using byte order 2 (2301), the order that fits this sensor"),
            std::string::npos)
      << run.err;
}

TEST_F(FoundSensor, WhenNoOrderFitsReadsWarnAndWritesAreRefused) {
  // A description whose Float0 limits no value of this sensor meets.
  std::string text = readFile(kNpx);
  const std::string limits = R"(Min="0.4" Max="0.6")";
  // Guards the replacement: if the description's limits are ever written differently, the test
  // stops here instead of running on an unchanged file.
  ASSERT_NE(text.find(limits), std::string::npos);
  // With limits of 100 to 200, the sensor's 0.52 is out of range in the right byte order too.
  text.replace(text.find(limits), limits.size(), R"(Min="100" Max="200")");
  // This is the copy made by SetUp, which dd names, so the commands below read the changed limits.
  const fs::path other = dir / "Engine.NPX-K4_V15.00.00.xml";
  std::ofstream(other, std::ios::trunc) << text;

  // The value is still printed, but the exit code of 1 lets a script notice that its byte order is
  // unconfirmed.
  const RunResult read = kvs(typed({"read", "Density"}));
  EXPECT_EQ(read.exitCode, 1);
  EXPECT_NE(read.err.find("Warning: The byte order is not confirmed: Float0 lies outside 100 to "
                          "200 in every byte order"),
            std::string::npos)
      << read.err;
  EXPECT_EQ(read.out.rfind("Density = ", 0), 0u) << read.out;

  // A write in the wrong byte order would store a wrong number, so here the doubt stops the
  // command instead of giving a warning.
  const RunResult write = kvs(typed({"write", "Density Offset", "1.5"}));
  EXPECT_EQ(write.exitCode, 1);
  EXPECT_NE(write.err.find("Nothing was written."), std::string::npos) << write.err;
}

// ---- watch -------------------------------------------------------------------------------------

std::vector<std::string> csvLines(const fs::path& file) {
  // Splits the file at the line feeds, checks that a carriage return stands before each and
  // removes it, so callers compare plain text. The checks are EXPECT and not ASSERT because ASSERT
  // needs a function that returns void.
  std::vector<std::string> lines;
  std::istringstream in(readFile(file));
  for (std::string line; std::getline(in, line);) {
    EXPECT_TRUE(!line.empty() && line.back() == '\r') << "CRLF: " << line;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Names no parameters, so the watch picks its own: the four process values in the header checked
// below.
TEST_F(FoundSensor, WatchWithTheSensorFileGivesTheSensorsValuesRoundByRound) {
  const fs::path file = dir / "sensor.json";
  ASSERT_EQ(scanAndSave(file).exitCode, 0);
  const fs::path csv = dir / "watch.csv";
  const fs::path trace = dir / "trace.txt";
  const RunResult run = kvs({"watch", "--sensor", file.string(), "--count", "3", "--csv",
                             csv.string(), "--interval-ms", "200", "--trace", trace.string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const RunResult expected =
      kvs(typed({"read", "--json", "Density", "Temperature", "Pressure", "Concentration"}));
  const json values = json::parse(expected.out);

  const auto lines = csvLines(csv);
  // One header and three rounds.
  ASSERT_EQ(lines.size(), 4u) << readFile(csv);
  EXPECT_EQ(lines[0], "time,Density,Temperature,Pressure,Concentration");
  for (std::size_t row = 1; row < lines.size(); ++row) {
    std::smatch cells;
    // Five cells: a UTC time with milliseconds, then four values. cells[0] is the whole row and
    // cells[1] the time, so the values start at cells[2].
    ASSERT_TRUE(std::regex_match(
        lines[row], cells,
        std::regex(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z),([^,]+),([^,]+),([^,]+),([^,]+))")))
        << lines[row];
    // Parsed before the comparison, so that numbers are compared and not the way they are written.
    EXPECT_EQ(json::parse(cells[2].str()), values["Density"]) << lines[row];
    EXPECT_EQ(json::parse(cells[3].str()), values["Temperature"]);
    EXPECT_EQ(json::parse(cells[4].str()), values["Pressure"]);
    EXPECT_EQ(json::parse(cells[5].str()), values["Concentration"]);
  }
  // Not a terminal: one plain line per round.
  std::istringstream out(run.out);
  int plain = 0;
  for (std::string line; std::getline(out, line); ++plain)
    EXPECT_NE(line.find("Density = " + values["Density"].dump()), std::string::npos) << line;
  EXPECT_EQ(plain, 3);
  // The four values stand in adjacent registers: one request a round, after the check's two.
  std::size_t requests = 0;
  std::istringstream traced(readFile(trace));
  for (std::string line; std::getline(traced, line);)
    requests += line.find("-> request") != std::string::npos ? 1 : 0;
  // Two requests for the check and one for each of the three rounds make five. A watch that read
  // the four values one by one would make twelve in its rounds alone.
  EXPECT_EQ(requests, 2u + 3u) << readFile(trace);
}

TEST(Watch, OnATerminalTheTableIsRedrawnInPlace) {
  Sim sim(simLink(kNpx));
  // Standard output on a pseudo-terminal of the test's own.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  // The test keeps the master side and the command gets the other side as its standard output, so
  // the command sees a terminal there.
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  RunOptions options;
  options.stdoutTo = ::ptsname(master);
  const RunResult run = runScan(
      withLink({"watch", "--count", "3", "--interval-ms", "100"}, sim.port(), kNpx), options);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::string shown;
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  char buffer[4096];
  // The command has ended, so what it drew is waiting to be read. The descriptor does not block:
  // once nothing is left, read returns 0 or -1 and the loop ends instead of waiting.
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) shown.append(buffer, n);
  ::close(master);
  // A header and four process values: after the first round, each round goes back up five
  // lines and clears each line before it draws it.
  EXPECT_NE(shown.find("Parameter"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Lowest"), std::string::npos);
  EXPECT_NE(shown.find("Last good"), std::string::npos);
  std::size_t ups = 0;
  for (auto at = shown.find("\x1b[5A"); at != std::string::npos; at = shown.find("\x1b[5A", at + 1))
    ++ups;
  // Three rounds give two redraws, because the first round has nothing to go back over.
  EXPECT_EQ(ups, 2u) << shown;
  // Back to the first column, clear the line, then draw: without the clearing, the end of a longer
  // old row would stay visible.
  EXPECT_NE(shown.find("\r\x1b[2KDensity"), std::string::npos) << shown;
}

// One bad parameter must not cost the others their values or stop the later rounds, but the exit
// code still tells that something failed.
TEST(Watch, AFailedReadShowsItsCauseInItsRowAndTheWatchGoesOn) {
  TempDir dir;
  // Pressure's register is missing: exception 2 for it, values for the others.
  Sim sim(simLink(kNpx, {"--missing-register", "3010"}));
  const fs::path csv = dir / "watch.csv";
  const RunResult run = runScan(withLink({"watch", "Density", "Pressure", "--count", "2",
                                          "--interval-ms", "200", "--csv", csv.string()},
                                         sim.port(), kNpx));
  EXPECT_EQ(run.exitCode, 1) << run.err;
  const auto lines = csvLines(csv);
  // A header and two rounds: the failure in the first round did not end the watch.
  ASSERT_EQ(lines.size(), 3u) << readFile(csv);
  // Density stays a plain number, and the cause stands in Pressure's cell. The quotes are optional
  // in the pattern, as a CSV cell may need them for the text it holds.
  for (std::size_t row = 1; row < lines.size(); ++row)
    EXPECT_TRUE(std::regex_match(lines[row], std::regex(R"re([^,]+,[-0-9.e+]+,"?\(Exception 2: illegal data address.*\)"?)re")))
        << lines[row];
  EXPECT_NE(run.out.find("Pressure = (failed: "), std::string::npos) << run.out;
}

// Without --count the watch runs until it is interrupted, so it is started in the background and
// the test follows its progress through the CSV file.
TEST(Watch, CtrlCFlushesTheFileAndEndsWith130) {
  TempDir dir;
  Sim sim(simLink(kNpx));
  const fs::path csv = dir / "watch.csv";
  Running watch(withLink({"watch", "--interval-ms", "100", "--csv", csv.string()}, sim.port(),
                         kNpx),
                RunOptions{});
  // Two rounds written, however loaded the machine.
  const auto rows = [&csv] {
    // Counts line feeds, that is finished lines. The header and two rounds make three.
    const std::string text = readFile(csv);
    return std::count(text.begin(), text.end(), '\n');
  };
  // Waits up to 200 times 50 ms, about ten seconds, and stops as soon as the lines are there. If
  // they never come, the check on the number of lines fails further down.
  for (int i = 0; i < 200 && rows() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(::kill(watch.pid(), SIGINT), 0);
  const RunResult run = watch.finish();
  // 130 is 128 plus 2, the number of SIGINT, as shells report a command ended by Ctrl-C.
  EXPECT_EQ(run.exitCode, 130) << run.err;
  EXPECT_NE(run.err.find("Watch ended after "), std::string::npos) << run.err;
  const auto lines = csvLines(csv);
  ASSERT_GE(lines.size(), 3u);
  // Four commas separate the time and the four values. A row cut off by the interrupt would have
  // fewer.
  for (std::size_t row = 1; row < lines.size(); ++row)
    EXPECT_EQ(std::count(lines[row].begin(), lines[row].end(), ','), 4) << "whole rows only";
}

// The sensor is given an identity that differs from its description in the version alone. The read
// still succeeds with exit code 0, as the mismatch is a warning.
TEST(DescriptionFit, AnotherFirmwareThanTheDescriptionsIsNamed) {
  Sim sim({"--dd", kNpx, "--address", "12", "--byteorder", "3", "--identity", "NPX-K4 V14.02"});
  const RunResult run = runScan(withLink({"read", "Density"}, sim.port(), kNpx));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("Warning: The description Engine.NPX-K4_V15.00.00.xml is for NPX-K4 "
                         "V15.00.00, but the sensor reports \"NPX-K4 V14.02"),
            std::string::npos)
      << run.err;
}

TEST(WriteLevels, AReadOnlyParameterIsNeverWritten) {
  TempDir dir;
  Sim sim(simLink(kNpx));
  const fs::path trace = dir / "trace.txt";
  // 0.55 lies within the limits of Float0, 0.4 to 0.6, so the refusal can come from the write
  // level but not from the range.
  const RunResult run =
      runScan(withLink({"write", "Float0", "0.55", "--trace", trace.string()}, sim.port(), kNpx));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("The parameter \"Float0\" is read-only (WriteLevel \"false\""),
            std::string::npos)
      << run.err;
  // The trace is empty, without even the reads of the byte order check: the refusal comes from the
  // description, before any request is made.
  EXPECT_EQ(readFile(trace), "") << "nothing was sent";
}

}  // namespace
}  // namespace CliTest
