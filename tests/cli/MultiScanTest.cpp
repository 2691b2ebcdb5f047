// kvs-scan scan beyond the first answer: several ports at once, every device on a bus (--all),
// other Modbus devices, the likely order's numbering, and CSV.

#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "Programs.h"
#include "WithDescriptions.h"

namespace CliTest {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A scan at 19200 baud, even parity, over `addresses`, with descriptions found in `work` and a
// time-out that gives every expected answer ample time.
std::vector<std::string> scanArgs(const std::vector<std::string>& ports,
                                  const std::string& addresses,
                                  const std::vector<std::string>& more = {}) {
  // The ports are positional and directly follow the command; `more` goes last, behind the common
  // options.
  std::vector<std::string> args{"scan"};
  args.insert(args.end(), ports.begin(), ports.end());
  // The "." is resolved in the directory the command runs in, so callers must run it in the folder
  // that holds their descriptions, or in one without any if none should match.
  args.insert(args.end(), {"--baud", "19200", "--parity", "E", "--address", addresses,
                           "--timeout-ms", "1000", "--dd-folder", "."});
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

using SeveralPorts = WithDescriptions;

TEST_F(SeveralPorts, EachPortIsSearchedAndReportedOnItsOwn) {
  Sim npx({"--dd", kNpx, "--address", "3"});
  Sim rta({"--dd", kRta, "--address", "5", "--byteorder", "1"});
  Sim silent({"--silent"});
  const std::string missing = "/dev/kvs-no-such-port";

  // The missing port stands second, between two that work, so the test also shows that a failed
  // open neither ends the run nor shifts the results after it. Addresses 2 to 5 make four
  // combinations for each port.
  const RunResult run =
      scan(scanArgs({npx.port(), missing, rta.port(), silent.port()}, "2-5", {"--json"}));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const json results = json::parse(run.out);
  ASSERT_TRUE(results.is_array()) << run.out;
  ASSERT_EQ(results.size(), 4u);  // in the order given
  EXPECT_EQ(results[0]["port"], npx.port());
  EXPECT_EQ(results[0]["found"], true);
  EXPECT_EQ(results[0]["address"], 3);
  EXPECT_EQ(results[0]["device"].get<std::string>().rfind("NPX-K4", 0), 0u) << results[0];
  EXPECT_EQ(results[1]["port"], missing);
  EXPECT_EQ(results[1]["found"], false);
  // Zero combinations with an error text means the port could not be searched. The silent port
  // below has four combinations and a null error: it was searched to the end and nothing answered.
  EXPECT_EQ(results[1]["combinations_tried"], 0);
  EXPECT_NE(results[1]["error"].get<std::string>().find("No such port"), std::string::npos);
  EXPECT_EQ(results[2]["port"], rta.port());
  EXPECT_EQ(results[2]["address"], 5);
  EXPECT_EQ(results[2]["byteorder"], 1);
  EXPECT_EQ(results[3]["port"], silent.port());
  EXPECT_EQ(results[3]["found"], false);
  EXPECT_EQ(results[3]["combinations_tried"], 4);
  EXPECT_TRUE(results[3]["error"].is_null());
  // The missing port is reported at once and did not stop the others.
  EXPECT_NE(run.err.find("No such port: " + missing), std::string::npos) << run.err;

  // The same scan as text, where the order of the ports can be seen just from the positions of
  // their blocks.
  const RunResult text = scan(scanArgs({npx.port(), missing, rta.port(), silent.port()}, "2-5"));
  EXPECT_EQ(text.exitCode, 0) << text.err;
  const auto npxAt = text.out.find("  Port:         " + npx.port());
  const auto rtaAt = text.out.find("  Port:         " + rta.port());
  const auto silentAt = text.out.find("No sensor answered on " + silent.port() + " (4 ");
  // The positions are checked one by one first, because npos compares as larger than any real
  // position and could make the order below look right.
  ASSERT_NE(npxAt, std::string::npos) << text.out;
  ASSERT_NE(rtaAt, std::string::npos) << text.out;
  ASSERT_NE(silentAt, std::string::npos) << text.out;
  EXPECT_TRUE(npxAt < rtaAt && rtaAt < silentAt) << text.out;
}

TEST_F(SeveralPorts, ExitCodeSaysWhetherAnySensorWasFound) {
  Sim silent({"--silent"});
  Sim other({"--silent"});
  // Searched, nothing found: 1.
  const RunResult none =
      scan({"scan", silent.port(), other.port(), "/dev/kvs-no-such-port", "--address", "1-2",
            "--baud", "19200", "--parity", "E", "--timeout-ms", "20", "--json"});
  EXPECT_EQ(none.exitCode, 1) << none.err;
  // The port that could not be opened still has its own entry, which makes three.
  EXPECT_EQ(json::parse(none.out).size(), 3u);
  // No port could be opened: 3, and nothing on stdout.
  const RunResult noPort =
      scan({"scan", "/dev/kvs-no-such-port", "/dev/kvs-no-such-port-either", "--json"});
  EXPECT_EQ(noPort.exitCode, 3);
  EXPECT_EQ(noPort.out, "");
  EXPECT_NE(noPort.err.find("/dev/kvs-no-such-port-either"), std::string::npos) << noPort.err;
  // The same port twice (here through a symbolic link) is searched once: one object.
  fs::create_symlink(silent.port(), work / "converter");
  const RunResult twice =
      scan({"scan", silent.port(), (work / "converter").string(), "--address", "1", "--baud",
            "19200", "--parity", "E", "--timeout-ms", "20", "--json"});
  EXPECT_EQ(twice.exitCode, 1) << twice.err;
  // One port gives a single object and several give an array, so an object here proves that the
  // link and its target were merged into one port.
  EXPECT_TRUE(json::parse(twice.out).is_object()) << twice.out;
}

TEST_F(SeveralPorts, CtrlCKeepsWhatWasFoundSoFar) {
  Sim sensor({"--dd", kNpx, "--address", "1"});
  Sim silent({"--silent"});
  // No --address is given, so the plan covers far more addresses than can time out at 1000 ms each
  // before the signal arrives. --verbose is needed because the matching line awaited below is
  // printed just with it.
  Running run({"scan", sensor.port(), silent.port(), "--all", "--baud", "19200", "--parity", "E",
               "--timeout-ms", "1000", "--dd-folder", ".", "--verbose"},
              in(work.path()));
  // The matching line shows that the sensor was found; both searches go on (--all).
  ASSERT_TRUE(run.waitForStderr("Matched NPX DD", std::chrono::seconds(20)));
  ::kill(run.pid(), SIGINT);
  // finish comes after the signal, since with --all the process would otherwise go on through the
  // rest of its plan.
  const RunResult result = run.finish();
  // 130 is the shell convention for an end by Ctrl-C: 128 plus 2, the number of SIGINT.
  EXPECT_EQ(result.exitCode, 130) << result.err;
  EXPECT_NE(result.out.find("Sensor found\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("  Port:         " + sensor.port()), std::string::npos) << result.out;
  // The interruption notice has a line for each port, the one with a sensor as well as the silent
  // one.
  EXPECT_NE(result.err.find("Scan interrupted\n  " + sensor.port() + ": "), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("\n  " + silent.port() + ": "), std::string::npos) << result.err;
}

TEST(ScanPorts, PortIsPositionalAndEmptyNamesAreRefused) {
  const RunResult empty = runScan({"scan", ""});
  EXPECT_EQ(empty.exitCode, 2);
  EXPECT_NE(empty.err.find("kvs-scan scan /dev/ttyUSB0"), std::string::npos) << empty.err;
  // The usage hint must show the port as scan takes it, by position; other commands use --port,
  // and advice to use it would mislead here.
  EXPECT_EQ(empty.err.find("--port"), std::string::npos) << empty.err;

  const RunResult none = runScan({"scan"});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_EQ(none.err.find("--port"), std::string::npos) << none.err;

  // A named port and --all-ports contradict each other, so the call is refused as a usage error
  // instead of one of them being ignored.
  const RunResult both = runScan({"scan", "--all-ports", "/dev/ttyUSB0"});
  EXPECT_EQ(both.exitCode, 2) << both.err;
  EXPECT_NE(both.err.find("--all-ports"), std::string::npos) << both.err;
}

// ---- every device on the line ----------------------------------------------------------------

using EveryDevice = WithDescriptions;

TEST_F(EveryDevice, AllFindsEverySensorOnTheBusOnceAndListsTheForeignDevice) {
  // Three devices share one port: two sensors with different descriptions and byte orders, and one
  // device that answers with an exception. What was learnt from one answer must not leak into the
  // next sensor's result.
  Sim bus({"--baud", "19200", "--parity", "E", "--slave", "address=3,dd=" + kNpx + ",byteorder=2",
           "--slave", "address=5,dd=" + kRta + ",byteorder=1", "--slave",
           "address=8,kind=foreign-exception"});

  // Three devices on one line: each answer gets a whole second.
  const std::vector<std::string> args{
      "scan", bus.port(),     "--baud", "19200",       "--parity", "E",    "--address",
      "2-8",  "--timeout-ms", "1000",   "--dd-folder", ".",        "--all"};
  // The JSON and the text run share all other arguments, so the counts in both forms describe the
  // same scan.
  std::vector<std::string> jsonArgs = args;
  jsonArgs.push_back("--json");
  const RunResult run = scan(jsonArgs);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const json result = json::parse(run.out);
  // Addresses 2 to 8 are seven combinations. A scan that stopped at the first sensor, at address
  // 3, would report two.
  EXPECT_EQ(result["combinations_tried"], 7) << "the whole plan";
  ASSERT_EQ(result["sensors"].size(), 2u) << result.dump(2);
  EXPECT_EQ(result["sensors"][0]["address"], 3);
  EXPECT_EQ(result["sensors"][0]["byteorder"], 2);
  EXPECT_EQ(result["sensors"][0]["family"], "NPX-K4");
  EXPECT_EQ(result["sensors"][1]["address"], 5);
  EXPECT_EQ(result["sensors"][1]["byteorder"], 1);
  EXPECT_EQ(result["sensors"][1]["family"], "RTA05");
  EXPECT_EQ(result["address"], 3) << "the first sensor fills the top-level keys";
  ASSERT_EQ(result["others"].size(), 1u) << result.dump(2);
  EXPECT_EQ(result["others"][0]["address"], 8);
  // Just the prefix is checked, as the exception's number is the simulator's choice and not set by
  // this test.
  EXPECT_EQ(result["others"][0]["answer"].get<std::string>().rfind("exception ", 0), 0u);

  const RunResult text = scan(args);
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("Another Modbus device"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("2 sensors and 1 other Modbus device on " + bus.port() +
                          " (7 combinations tried)."),
            std::string::npos)
      << text.out;
}

// A sensor alone on its line: --all goes through the whole plan and reports it once.
TEST_F(EveryDevice, AllGoesThroughThePlanAndFindsASensorOnce) {
  Sim sensor({"--dd", kNpx, "--address", "2", "--byteorder", "2"});
  const RunResult run = scan(scanArgs({sensor.port()}, "1-4", {"--all", "--json"}));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const json result = json::parse(run.out);
  // The total counts the whole plan, four addresses, whereas the sensor's own count below is 2:
  // the attempts made up to the moment it answered.
  EXPECT_EQ(result["combinations_tried"], 4);
  ASSERT_EQ(result["sensors"].size(), 1u) << result.dump(2);
  EXPECT_EQ(result["sensors"][0]["combination"], 2);
  EXPECT_EQ(result["sensors"][0]["combinations_tried"], 2);
  EXPECT_EQ(result["sensors"][0]["byteorder"], 2);
  EXPECT_EQ(result["others"].size(), 0u);
}

TEST_F(EveryDevice, ForeignDevicesAreNeverTakenForASensor) {
  struct Case {
    const char* name;
    std::vector<std::string> simArgs;
    const char* answer;
  };
  // Two ways to answer without being a sensor: refusing the identity request, and giving an
  // identity that belongs to no known family. Both come from a simulator with the NPX description,
  // so just the answer sets it apart from a sensor.
  const Case cases[] = {
      {"exception answer", {"--exception", "2"}, "exception 2: illegal data address"},
      {"identity of no family", {"--identity", "ACME PUMP 7"}, "ACME PUMP 7"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> simArgs{"--dd", kNpx, "--address", "2"};
    // The options of the case are added behind the common ones and change how the simulator at
    // address 2 answers.
    simArgs.insert(simArgs.end(), c.simArgs.begin(), c.simArgs.end());
    Sim device(simArgs);

    const RunResult run = scan(scanArgs({device.port()}, "2-3", {"--json"}));
    // A device that answered does not count as a sensor found, so the exit code is that of a
    // search in vain.
    EXPECT_EQ(run.exitCode, 1) << c.name << ": " << run.err;
    const json result = json::parse(run.out);
    EXPECT_EQ(result["found"], false) << c.name;
    ASSERT_EQ(result["others"].size(), 1u) << c.name << ": " << result.dump(2);
    EXPECT_EQ(result["others"][0]["address"], 2);
    EXPECT_EQ(result["others"][0]["combination"], 2);
    // Compared as a prefix, so that anything behind the expected text, such as padding of the
    // identity, does not matter.
    EXPECT_EQ(result["others"][0]["answer"].get<std::string>().rfind(c.answer, 0), 0u)
        << c.name << ": " << result.dump(2);

    // Without --all, a scan that finds no sensor names the device in a hint.
    const RunResult text = scan(scanArgs({device.port()}, "2-3"));
    EXPECT_EQ(text.exitCode, 1) << c.name;
    EXPECT_NE(text.out.find("No sensor answered on " + device.port()), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("Hint: another Modbus device answered, but not as a sensor of ours:\n"
                            "  address 2 at 19200 baud, parity Even: " +
                            std::string(c.answer)),
              std::string::npos)
        << c.name << ":\n"
        << text.out;
    EXPECT_EQ(text.out.find("Sensor found"), std::string::npos) << text.out;
  }
}

// ---- the likely order ------------------------------------------------------------------------

using LikelyOrder = WithDescriptions;

TEST_F(LikelyOrder, NumbersStayThoseOfTheFixedOrderWhileAttemptsAreCounted) {
  struct Case {
    std::vector<std::string> simArgs;
    std::vector<std::string> plan;
    // `tried` is how many requests the likely order needed, `combination` the fixed number of the
    // settings that worked. They must be kept apart: the first case succeeds at attempt 1 with
    // combination 247.
    int tried;
    int combination;
  };
  // In the last case the two numbers lie furthest apart: the fifth attempt finds combination 4 *
  // 741 + 246, which is 3210. The number does not shrink when --baud, --parity and --address
  // narrow the plan, so it means the same in every scan.
  const Case cases[] = {
      // The initial settings come first.
      {{"--address", "247"}, {"--baud", "19200", "--parity", "E"}, 1, 247},
      // Then the other addresses at 19200 baud, even parity.
      {{"--address", "245"}, {"--baud", "19200", "--parity", "E", "--address", "245-247"}, 2, 245},
      // Then the rest in the fixed order, none twice: 19200 E 247, 246; 19200 N 246, 247;
      // 9600 E 246.
      {{"--address", "246", "--baud", "9600", "--parity", "E"},
       {"--baud", "19200,9600", "--parity", "E,N", "--address", "246-247"},
       5,
       4 * 741 + 246},
  };
  for (const Case& c : cases) {
    std::vector<std::string> simArgs{"--dd", kNpx};
    simArgs.insert(simArgs.end(), c.simArgs.begin(), c.simArgs.end());
    Sim sim(simArgs);
    std::vector<std::string> args{"scan",         sim.port(), "--order",     "likely",
                                  "--timeout-ms", "1000",     "--dd-folder", "."};
    args.insert(args.end(), c.plan.begin(), c.plan.end());
    std::vector<std::string> jsonArgs = args;
    jsonArgs.push_back("--json");
    // Without --all the scan ends at the first sensor, so the number of combinations tried is the
    // sensor's place in the likely order.
    const RunResult run = scan(jsonArgs);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json result = json::parse(run.out);
    EXPECT_EQ(result["combinations_tried"], c.tried) << result.dump(2);
    EXPECT_EQ(result["combination"], c.combination) << result.dump(2);

    const RunResult text = scan(args);  // the same numbers for a person
    EXPECT_NE(text.out.find("  Combination:  " + std::to_string(c.combination) +
                            " of the full search (attempt " + std::to_string(c.tried) + ")\n"),
              std::string::npos)
        << text.out;
  }
}

// ---- CSV -------------------------------------------------------------------------------------

// Splits RFC 4180 text into rows of fields (quoted fields may hold commas, quotes and line
// breaks); a test of the quoting, so written independently of kvs-scan's writer.
std::vector<std::vector<std::string>> parseCsv(const std::string& text) {
  // Starts with one empty row so that rows.back() is valid from the first character on; the last
  // step removes it again if nothing was put into it.
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // This test must come before the one for a closing quote. In "a""b" the second quote is
      // followed by another, so the pair becomes one quote character and the field goes on as a"b;
      // the last quote has no partner and closes it.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        // Skips the second quote of the pair, which would otherwise be read as the closing one.
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        // Commas and line breaks land here while a field is quoted, so they stay part of the
        // value; the notes column depends on this.
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      rows.back().push_back(field);
      field.clear();
      // Opens the next row right away, so after the final line break one empty row is left over.
      rows.emplace_back();
      // Skips the line feed of the pair.
      ++i;
    } else {
      // A carriage return or line feed on its own also ends up here: it becomes part of the field
      // and does not end the row, so output with the wrong line endings gives too few rows.
      field += c;
    }
  }
  // Saves the last field when the text does not end with a line break. For a,b the b is still
  // pending; for "a," without the quotes the pending field is empty, but the row is not, so the
  // empty field is kept.
  if (!field.empty() || !rows.back().empty()) rows.back().push_back(field);
  // Drops the row opened after the final line break. Empty text gives no rows at all.
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

TEST(ScanCsv, OneRowPerDeviceWithFieldsQuotedWhereNeeded) {
  TempDir work;  // no description: the notes hold several lines
  // An identity with a comma and quotes (its type and a capital V make it an NPX sensor).
  const std::string identity = "NPX-K4 V,\"x\"";
  // Each port has one device and both are scanned over addresses 1 to 3, so the expected rows are
  // the header, then the sensor, then the other device, in the order of the ports.
  Sim sensor({"--dd", kNpx, "--address", "2", "--identity", identity});
  Sim device({"--dd", kNpx, "--address", "3", "--exception", "2"});

  const RunResult run =
      runScan(scanArgs({sensor.port(), device.port()}, "1-3", {"--csv"}), in(work.path()));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Guards the next line: with fewer than two characters, size() - 2 would wrap around and substr
  // would throw.
  ASSERT_GE(run.out.size(), 2u);
  EXPECT_EQ(run.out.substr(run.out.size() - 2), "\r\n");
  const auto rows = parseCsv(run.out);
  ASSERT_EQ(rows.size(), 3u) << run.out;
  const std::vector<std::string> header{
      "port",     "kind",      "combination",     "combinations_tried",  "address", "baudrate",
      "parity",   "stopbits",  "byteorder",       "byteorder_label",     "byteorder_confirmed",
      "device",   "family",    "dd",              "answer",              "notes"};
  EXPECT_EQ(rows[0], header);
  // Has to stop the test on failure, since the checks below use fixed column numbers up to 15 and
  // would read past the end of a short row.
  for (const auto& row : rows) ASSERT_EQ(row.size(), header.size()) << run.out;

  const auto& found = rows[1];
  EXPECT_EQ(found[0], sensor.port());
  EXPECT_EQ(found[1], "sensor");
  EXPECT_EQ(found[2], "2");
  EXPECT_EQ(found[4], "2");
  // Without a description the byte order is not known: the identity is shown with its
  // characters exchanged pair by pair, as the detection leaves it (padded to 14 characters).
  std::string exchanged = identity + std::string(14 - identity.size(), ' ');
  // The identity has 12 characters and two spaces bring it to 14. Exchanging pairs turns NP into
  // PN, X- into -X, K4 into 4K, the space and V into V and the space, and so on; the comma and the
  // quotes move too but stay in the field.
  for (std::size_t i = 0; i + 1 < exchanged.size(); i += 2)
    std::swap(exchanged[i], exchanged[i + 1]);
  // No description matched, so the byte order could not be confirmed, yet the device still counts
  // as a sensor and its family is known.
  EXPECT_EQ(found[10], "false");
  EXPECT_EQ(found[11], exchanged);
  EXPECT_EQ(found[12], "NPX-K4");
  EXPECT_EQ(found[13], "");
  EXPECT_NE(found[15].find("Error - No DD Matched"), std::string::npos) << found[15];
  EXPECT_NE(found[15].find("\nError - Failed to read ByteOrder"), std::string::npos) << found[15];
  // Quoted, with its quotes doubled.
  std::string quoted = "\"";
  // Builds the expected raw text by hand: each quote inside becomes two, and one more stands at
  // either end.
  for (const char c : exchanged) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  quoted += '"';
  // Looks at the raw output and not at the parsed rows, so a mistake made alike in writing and in
  // parsing cannot hide. The device column has neighbours on both sides, hence the two commas.
  EXPECT_NE(run.out.find("," + quoted + ","), std::string::npos) << quoted << "\n" << run.out;

  const auto& other = rows[2];
  EXPECT_EQ(other[0], device.port());
  EXPECT_EQ(other[1], "other");
  EXPECT_EQ(other[4], "3");
  // The answer column is used for the other device; what a sensor has to report stands in the
  // device, family and notes columns.
  EXPECT_EQ(other[14], "exception 2: illegal data address");
}

}  // namespace
}  // namespace CliTest
