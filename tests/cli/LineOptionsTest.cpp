// The line options of every command that talks to a sensor: --echo, --trace and --verbose.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "Programs.h"

namespace CliTest {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Completes a command with the link of a sensor at 19200 baud, parity E. The defaults fit a
// simulated sensor started at address 7; passing another address, such as 8, gives a request that
// nobody answers. The 2000 ms given here is the figure the trace test expects in its time-out
// lines, so the two change together.
std::vector<std::string> withLink(std::vector<std::string> args, const Sim& sim,
                                  const std::string& address = "7", const std::string& dd = kNpx) {
  args.insert(args.end(),
              {"--port", sim.port(), "--address", address, "--baud", "19200", "--parity", "E",
               "--byteorder", "3", "--timeout-ms", "2000", "--dd", dd});
  return args;
}

// A closing newline adds no empty line at the end, so the size of the result is the number of
// events in a trace.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---- echo ------------------------------------------------------------------------------------

TEST(Echo, ReadsThroughAnEchoingConverterUnlessTheEchoIsTurnedOff) {
  struct Case {
    bool simEchoes;
    const char* option;
    bool reads;
  };
  // All six pairings of converter and option: "auto" copes with both converters, while "on" and
  // "off" work only where they match what the converter does.
  const Case cases[] = {
      {true, "auto", true},  {true, "on", true},   {true, "off", false},
      {false, "auto", true}, {false, "off", true}, {false, "on", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> simArgs{"--dd", kNpx, "--address", "7", "--byteorder", "3"};
    if (c.simEchoes) simArgs.push_back("--echo");
    Sim sim(simArgs);
    const RunResult run = runScan(withLink({"read", "Density", "--echo", c.option}, sim));
    const std::string label =
        std::string(c.simEchoes ? "echoing" : "plain") + " --echo " + c.option;
    if (c.reads) {
      EXPECT_EQ(run.exitCode, 0) << label << "\n" << run.err;
      // The exact text matters: echoed request bytes taken for the answer would show up as another
      // value.
      EXPECT_EQ(run.out, "Density = 998.2\n") << label;
    } else {
      EXPECT_EQ(run.exitCode, 1) << label;
      EXPECT_NE(run.err.find("Cannot read \"Density\": "), std::string::npos) << label << run.err;
    }
  }
}

TEST(Echo, OnWithoutAnEchoNamesTheMissingEcho) {
  Sim sim({"--dd", kNpx, "--address", "7"});
  const RunResult run = runScan(withLink({"read", "Density", "--echo", "on"}, sim));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("Expected the converter's echo of the request on " + sim.port()),
            std::string::npos)
      << run.err;
}

TEST(Echo, ScanFindsTheSensorBehindAnEchoingConverter) {
  // The description is copied into the scan's working directory because --dd-folder "." is
  // relative to it.
  TempDir work;
  Sim sim({"--dd", kNpx, "--address", "3", "--byteorder", "2", "--echo"});
  fs::copy_file(kNpx, work / fs::path(kNpx).filename());
  const RunResult run =
      runScan({"scan", sim.port(), "--baud", "19200", "--parity", "E", "--address", "1-4",
               "--timeout-ms", "1000", "--dd-folder", ".", "--json"},
              in(work.path()));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const json result = json::parse(run.out);
  // The sensor sits inside the scanned range 1-4 rather than at its start, so the scan also has to
  // get past the unanswered addresses 1 and 2 through the echo.
  EXPECT_EQ(result["address"], 3);
  EXPECT_EQ(result["byteorder"], 2);
}

// ---- trace -----------------------------------------------------------------------------------

// "2026-12-16 04:30:12.345 PORT <what>": the line's text after the port, or empty.
std::string eventOf(const std::string& line, const std::string& port) {
  // Static, so the pattern is compiled once and not for each trace line.
  static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (.*)$)");
  std::smatch match;
  if (!std::regex_match(line, match, stamp)) return "";
  const std::string rest = match[1];
  // The space after the port is part of the match, so a port whose name merely begins like this
  // one, as /dev/pts/12 does for /dev/pts/1, yields an empty text.
  return rest.rfind(port + " ", 0) == 0 ? rest.substr(port.size() + 1) : "";
}

TEST(Trace, OneLinePerEventForAnAnsweredAndAnUnansweredRequest) {
  TempDir dir;
  Sim sim({"--dd", kNpx, "--address", "7", "--byteorder", "3"});
  const fs::path answered = dir / "answered.txt";
  // The second run differs only in the address: 8, where no sensor listens.
  ASSERT_EQ(runScan(withLink({"read", "Density", "--trace", answered.string()}, sim)).exitCode, 0);
  const fs::path unanswered = dir / "unanswered.txt";
  EXPECT_EQ(
      runScan(withLink({"read", "Density", "--trace", unanswered.string()}, sim, "8")).exitCode, 1);

  std::vector<std::string> events;
  for (const std::string& line : linesOf(readFile(answered))) {
    // An empty event means a malformed time stamp or a foreign port, so this checks the form of
    // each line as well as collecting it.
    events.push_back(eventOf(line, sim.port()));
    EXPECT_NE(events.back(), "") << line;
  }
  // Before the first value: the byte-order check's read of Float0 (register 3036, 0x0bdc) and
  // the identity (register 101, 0x65). Then Density: the float at register 3012 (0x0bc4).
  ASSERT_EQ(events.size(), 7u) << readFile(answered);
  // One settings line and three request and answer pairs make the seven events: requests at 1, 3
  // and 5, answers at 2, 4 and 6.
  EXPECT_EQ(events[0], "== settings 19200 baud, parity E, 1 stop bit");
  // Reads as address 07, function 03, first register 0bdc, count 0002, then the two checksum
  // bytes.
  EXPECT_EQ(events[1], "-> request 07 03 0b dc 00 02 07 b3");
  EXPECT_EQ(events[3], "-> request 07 03 00 65 00 07 14 71");
  EXPECT_EQ(events[5], "-> request 07 03 0b c4 00 02 87 b4");
  for (const std::size_t answer : {2, 4, 6})
    EXPECT_TRUE(std::regex_match(events[answer], std::regex("<- answer 07 03 ([0-9a-f]{2} ?)+")))
        << events[answer];
  // A float is two registers, so the byte count is 04, followed by four data bytes and two of
  // checksum: the six bytes counted here.
  EXPECT_TRUE(std::regex_match(events[6], std::regex("<- answer 07 03 04( [0-9a-f]{2}){6}")))
      << events[6];

  // Where the check's read gets no answer, the identity is not asked for as well.
  events.clear();
  for (const std::string& line : linesOf(readFile(unanswered)))
    events.push_back(eventOf(line, sim.port()));
  // Settings plus two request and time-out pairs: Density is still asked for after the check has
  // failed, but the identity is not.
  ASSERT_EQ(events.size(), 5u) << readFile(unanswered);
  // The same read as for address 7; only the address and with it the checksum differ.
  EXPECT_EQ(events[1], "-> request 08 03 0b dc 00 02 07 4c");
  EXPECT_EQ(events[2], "<- time-out no answer within 2000 ms");
  EXPECT_EQ(events[3], "-> request 08 03 0b c4 00 02 87 4b");
  EXPECT_EQ(events[4], "<- time-out no answer within 2000 ms");
}

TEST(Trace, ScanOfSeveralPortsTracesEachPortsTraffic) {
  TempDir dir;
  Sim first({"--silent"});
  Sim second({"--dd", kNpx, "--address", "1"});
  const fs::path trace = dir / "scan.txt";
  const RunResult run = runScan(
      {"scan", first.port(), second.port(), "--baud", "19200", "--parity", "E", "--address", "1",
       "--timeout-ms", "1000", "--dd-folder", dir.path().string(), "--trace", trace.string()},
      in(dir.path()));
  // The silent first port does not make the scan fail, since the sensor on the second one is
  // found.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  int firstRequests = 0, secondAnswers = 0, firstTimeouts = 0;
  for (const std::string& line : linesOf(readFile(trace))) {
    // eventOf gives an empty text for lines of the other port, so one shared file can be counted
    // port by port. The prefix stops before the checksum.
    if (eventOf(line, first.port()).rfind("-> request 01 03 00 65 00 07", 0) == 0) ++firstRequests;
    if (eventOf(line, first.port()).rfind("<- time-out", 0) == 0) ++firstTimeouts;
    // 0e is 14 data bytes, the seven registers that the request asks for.
    if (eventOf(line, second.port()).rfind("<- answer 01 03 0e", 0) == 0) ++secondAnswers;
  }
  // Exactly one: an address that stays silent is not asked a second time in this scan.
  EXPECT_EQ(firstRequests, 1) << readFile(trace);
  EXPECT_EQ(firstTimeouts, 1) << readFile(trace);
  EXPECT_GE(secondAnswers, 2) << "the identity and its confirmation\n" << readFile(trace);
}

TEST(Trace, FileIsARegularFileOrANewNameNeverADevice) {
  TempDir dir;
  Sim sim({"--dd", kNpx, "--address", "7", "--byteorder", "3"});
  const fs::path fifo = dir / "fifo";
  // Opening a FIFO for writing normally blocks until somebody reads it, so a program that simply
  // opened its trace file would hang here instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& target : {std::string("/dev/null"), fifo.string(), dir.path().string()}) {
    const RunResult run = runScan(withLink({"read", "Density", "--trace", target}, sim));
    EXPECT_EQ(run.exitCode, 1) << target;
    // The target is refused before the read, so the sensor's value never appears.
    EXPECT_EQ(run.out, "") << "nothing read: " << target;
    EXPECT_NE(run.err.find("Cannot write the trace to " + target + ": not a regular file"),
              std::string::npos)
        << run.err;
  }
  // A symbolic link to a regular file: the file is written, the link stays.
  const fs::path real = dir / "real.txt";
  const fs::path link = dir / "link.txt";
  std::ofstream(real) << "old trace\n";
  fs::create_symlink(real, link);
  EXPECT_EQ(runScan(withLink({"read", "Density", "--trace", link.string()}, sim)).exitCode, 0);
  EXPECT_TRUE(fs::is_symlink(link));
  const std::string written = readFile(real);
  // The old content is replaced, not appended to.
  EXPECT_EQ(written.find("old trace"), std::string::npos) << written;
  EXPECT_NE(written.find("-> request 07 03 0b c4"), std::string::npos) << written;
}

TEST(Trace, AccessCodeNeverReachesTheTrace) {
  TempDir dir;
  Sim sim({"--dd", kRta, "--address", "7", "--byteorder", "3", "--access-code-file",
           (dir / "code").string()});
  // The code is passed in the environment and not as an argument. The settings path names a file
  // in the fresh directory that the test does not create.
  RunOptions options;
  options.env = {{"KVS_ACCESS_CODE_SERVICE", "48213"},
                 {"KVS_SCANNER_SETTINGS", (dir / "no-settings.ini").string()}};
  const fs::path trace = dir / "trace.txt";
  const RunResult run =
      runScan(withLink({"access", "service", "--trace", trace.string()}, sim, "7", kRta), options);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::string text = readFile(trace);
  // 48213 is bc 55: the request carries it, so the request is shown without its value.
  EXPECT_EQ(text.find("bc 55"), std::string::npos) << text;
  // The absence of the code would also hold for an empty trace, so this and the next check show
  // that the write (function 10 hex) and its answer were traced.
  EXPECT_NE(text.find("value and checksum not shown (access code)"), std::string::npos) << text;
  EXPECT_NE(text.find("<- answer 07 10"), std::string::npos) << "the answer is traced\n" << text;
}

// ---- the core's own lines ----------------------------------------------------------------------

TEST(Verbose, CoreLinesGoToStderrOnlyWithVerbose) {
  TempDir work;
  fs::copy_file(kNpx, work / fs::path(kNpx).filename());
  Sim sim({"--dd", kNpx, "--address", "2", "--byteorder", "2"});
  const std::vector<std::string> args{"scan",         sim.port(), "--baud",      "19200",
                                      "--parity",     "E",        "--address",   "1-2",
                                      "--timeout-ms", "1000",     "--dd-folder", "."};
  // The same arguments run twice against the same simulated sensor, so --verbose is the only
  // difference between the two outputs.
  const RunResult plain = runScan(args, in(work.path()));
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  for (const char* coreLine : {"Sensor disconnected", "Matched NPX DD", "NPX-K4 PN"}) {
    EXPECT_EQ(plain.out.find(coreLine), std::string::npos) << plain.out;
    EXPECT_EQ(plain.err.find(coreLine), std::string::npos) << plain.err;
  }
  EXPECT_EQ(plain.out.rfind("Sensor found\n", 0), 0u) << plain.out;

  std::vector<std::string> verboseArgs = args;
  verboseArgs.push_back("--verbose");
  const RunResult verbose = runScan(verboseArgs, in(work.path()));
  // Equal standard output means that --verbose adds its lines to stderr alone and a script reading
  // the result sees no change.
  EXPECT_EQ(verbose.out, plain.out);
  // The identity as read (before the byte-order correction), the family line, the match, and
  // the detection's release of the port, in this order.
  const auto matched = verbose.err.find("Matched NPX DD ./Engine.NPX-K4_V15.00.00.xml\n");
  const auto disconnected = verbose.err.find("Sensor disconnected\n");
  // Both must be found before they are compared: npos is the largest value, so a missing "Sensor
  // disconnected" would pass the order check below.
  ASSERT_NE(matched, std::string::npos) << verbose.err;
  ASSERT_NE(disconnected, std::string::npos) << verbose.err;
  EXPECT_LT(matched, disconnected);
}

}  // namespace
}  // namespace CliTest
