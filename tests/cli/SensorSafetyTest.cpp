// What kvs-scan does to a sensor when the line, the converter or the user is unlucky: a write is
// sent once, the access code stays out of every trace, values are shown and written as the sensor
// means them, a value is kept or restored only when it is whole, no output overwrites an input,
// every output failure is a failure, and a restore says what it did.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "Programs.h"
#include "cli/ScanReport.h"
#include "session/TraceFile.h"

namespace CliTest {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The code 31415926 is 01 DF 5E 76; in byte order 3 its registers travel as 5E 76 01 DF.
constexpr const char* kServiceCode = "31415926";
// Every pair of neighbouring bytes in either order: 01 DF 5E 76 gives the first three, and 5E 76
// 01 DF adds 76 01. Searching for pairs also catches a code of which only a part got into the
// trace.
const std::vector<std::string> kCodeBytes{"01 df", "df 5e", "5e 76", "76 01"};

// Adds the options that reach the simulated sensor. Address 7 and byte order 3 must match the
// defaults in simArgs, otherwise the sensor does not answer or its values are read wrongly. args
// is a copy, so the caller's list is not changed.
std::vector<std::string> withLink(std::vector<std::string> args, const Sim& sim,
                                  const std::string& dd, const std::string& byteorder = "3") {
  args.insert(args.end(), {"--port", sim.port(), "--address", "7", "--baud", "19200", "--parity",
                           "E", "--byteorder", byteorder, "--timeout-ms", "1000", "--dd", dd});
  return args;
}

// The simulator's half of the link, the counterpart of withLink. Extra options such as faults go
// at the end, and a test that passes another byte order here must pass the same one to withLink.
std::vector<std::string> simArgs(const std::string& dd, std::vector<std::string> more = {},
                                 const std::string& byteorder = "3") {
  std::vector<std::string> args{"--dd", dd, "--address", "7", "--byteorder", byteorder};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // Moves on by one character after each match, so overlapping matches count too.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The access code is handed over in the environment and not on the command line. The settings path
// names a file that does not exist, so no stored settings can change the outcome.
RunOptions withServiceCode() {
  RunOptions options;
  options.env = {{"KVS_ACCESS_CODE_SERVICE", kServiceCode},
                 {"KVS_SCANNER_SETTINGS", "/nonexistent/kvs-settings.ini"}};
  return options;
}

// ---- a write is sent once; the code stays out of the trace ------------------------------------

struct WriteCase {
  const char* name;
  // Simulator options that disturb the line or refuse a write. They are passed on unchanged by
  // simArgs.
  std::vector<std::string> simFaults;
  std::vector<std::string> command;
  bool rta;           // the RTA description (access codes), else NPX
  int exitCode;
  const char* cause;  // in standard error; empty: none expected
};

void PrintTo(const WriteCase& c, std::ostream* out) {
  *out << c.name;
}

class WriteOnce : public ::testing::TestWithParam<WriteCase> {};

// Runs one writing command on a disturbed line and judges it by its exit code, its message and its
// trace file.
TEST_P(WriteOnce, OneWriteRequestAndNoCodeInTheTrace) {
  const WriteCase& c = GetParam();
  const std::string dd = c.rta ? kRta : kNpx;
  Sim sim(simArgs(dd, c.simFaults));
  TempDir dir;
  std::vector<std::string> args = withLink(c.command, sim, dd);
  args.insert(args.end(), {"--trace", (dir / "trace.txt").string()});
  const RunResult run = runScan(args, withServiceCode());
  // Read before the first check, so the trace can be printed with a wrong exit code. It is
  // expected for failing commands as well.
  const std::string trace = readFile(dir / "trace.txt");
  EXPECT_EQ(run.exitCode, c.exitCode) << run.err << trace;
  if (*c.cause != '\0') {
    EXPECT_NE(run.err.find(c.cause), std::string::npos) << run.err;
  }
  // Applies to each case: a working echo needs no remark, and a bad checksum must not be explained
  // as an echo.
  EXPECT_EQ(run.err.find("echo"), std::string::npos) << "the converter is not to blame\n" << run.err;

  // 07 is the sensor's address and 10 the Modbus function that writes registers. After a bad
  // checksum the sensor may have carried out the write already, so sending it again could apply it
  // twice. An echoed request must not be counted as a second one either.
  EXPECT_EQ(countOf(trace, "-> request 07 10 "), 1u) << trace;
  // Only the commands that use the RTA description send the access code.
  if (c.rta) {
    for (const std::string& bytes : kCodeBytes)
      EXPECT_EQ(trace.find(bytes), std::string::npos) << bytes << " in\n" << trace;
  }
  struct stat info {};
  ASSERT_EQ(::stat((dir / "trace.txt").c_str(), &info), 0);
  // The trace records the traffic with the sensor, so only its owner may read and write it. The
  // mask 0777 removes the file type bits from st_mode before the comparison.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// An echo must leave the write successful, while bad checksums and a refusal must end in exit code
// 1 with the cause named. Registers are written as a code, as a number and as text, so that no
// kind of write has its own way of retrying.
INSTANTIATE_TEST_SUITE_P(
    Lines, WriteOnce,
    ::testing::Values(
        WriteCase{"AccessThroughAnEcho", {"--echo"}, {"access", "service"}, true, 0, ""},
        WriteCase{"AccessWithBadChecksums",
                  {"--bad-crc"},
                  {"access", "service"},
                  true,
                  1,
                  "Invalid CRC"},
        WriteCase{"WriteThroughAnEcho",
                  {"--echo"},
                  {"write", "User Density Offset", "1.5"},
                  false,
                  0,
                  ""},
        WriteCase{"WriteWithBadChecksums",
                  {"--bad-crc"},
                  {"write", "User Density Offset", "1.5"},
                  false,
                  1,
                  "Invalid CRC"},
        WriteCase{"TextWithLengthAndBadChecksums",
                  {"--bad-crc"},
                  {"write", "Device Tag", "P1010"},
                  false,
                  1,
                  "Invalid CRC"},
        WriteCase{"RefusedAccessCode",
                  {"--refuse-writes", "MB_CFG_ENTERACCESSCODE"},
                  {"access", "service"},
                  true,
                  1,
                  "the sensor refused the code (Exception 4: slave device failure"}),
    [](const auto& info) { return std::string(info.param.name); });

// A refusal leaves the access level as it was. Reporting it as a level that was reached already
// would make the user believe that the code had worked.
TEST(AccessLevel, ARefusedCodeIsNotTakenForTheLevelReachedAlready) {
  Sim sim(simArgs(kRta, {"--refuse-writes", "MB_CFG_ENTERACCESSCODE"}));
  const RunResult run = runScan(withLink({"access", "service"}, sim, kRta), withServiceCode());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err.find("already"), std::string::npos) << run.err;
}

// Bytes that come back while an access-code write is under way are shown as a count only, until
// the next request.
TEST(TraceFilter, BytesAfterAnAccessCodeWriteAreCountedOnly) {
  using Kind = Modbus::TraceEvent::Kind;
  // Sets only the two fields that these steps need. The others keep their defaults.
  const auto event = [](Kind kind, std::vector<std::uint8_t> bytes) {
    Modbus::TraceEvent e;
    e.kind = kind;
    e.bytes = std::move(bytes);
    return e;
  };
  // Address 07, function 10, first register 04FF, two registers and four data bytes: these seven
  // bytes may be shown. The next four are the code and the last two stand in the checksum's place,
  // so six of the 13 bytes are hidden.
  const std::vector<std::uint8_t> codeWrite{0x07, 0x10, 0x04, 0xFF, 0x00, 0x02, 0x04,
                                            0x5E, 0x76, 0x01, 0xDF, 0x12, 0x34};
  // An ordinary read of 7 registers from 0065. It touches no hidden register, so all 8 bytes are
  // shown.
  const std::vector<std::uint8_t> read{0x07, 0x03, 0x00, 0x65, 0x00, 0x07, 0x15, 0xA0};
  struct Step {
    Modbus::TraceEvent event;
    // Zero means that the bytes are replaced by a text with their number.
    std::size_t bytesShown;
  };
  // Register 04FF is the one to hide, the first register of codeWrite. The filter remembers
  // between calls that such a write is under way, so one filter has to see all steps in order.
  Work::HiddenValueFilter filter({0x04FF});
  // The code write starts the hiding, and the rejected, discarded and echoed bytes after it stay
  // hidden. The read request ends it, so the last three discarded bytes are shown again, although
  // discarded bytes were hidden two steps earlier.
  const Step steps[] = {
      {event(Kind::Request, codeWrite), 7},
      {event(Kind::Rejected, {0x07, 0x10, 0x04, 0xFF, 0x00, 0x02, 0x04, 0x5E}), 0},
      {event(Kind::Discarded, {0x76, 0x01, 0xDF, 0x12, 0x34}), 0},
      {event(Kind::Echo, {0x07, 0x10, 0x04, 0xFF, 0x00}), 0},
      {event(Kind::Request, read), read.size()},
      {event(Kind::Discarded, {0x01, 0x02, 0x03}), 3},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Modbus::TraceEvent shown = filter(steps[i].event);
    EXPECT_EQ(shown.bytes.size(), steps[i].bytesShown) << "step " << i;
    // The number must survive even though the bytes do not: the rejected step has 8 bytes and must
    // say "8 bytes not shown".
    if (steps[i].bytesShown == 0) {
      EXPECT_NE(shown.text.find(std::to_string(steps[i].event.bytes.size()) + " bytes not shown"),
                std::string::npos)
          << "step " << i << ": " << shown.text;
    }
  }
}

// ---- byte orders 1 and 2 ----------------------------------------------------------------------

TEST(ByteOrder, ValuesReadAsTheSensorMeansThemInEveryOrder) {
  // Holds the output for byte order 0. The other three must match it character for character.
  std::string reference;
  for (const char* order : {"0", "1", "2", "3"}) {
    // Started with --stopbits 2, the simulator must answer Stop Bits with 1. Any swap of bytes or
    // registers would turn a 1 into another number, so a wrong order cannot pass unnoticed.
    Sim sim(simArgs(kNpx, {"--stopbits", "2"}, order));
    const RunResult run =
        runScan(withLink({"read", "Stop Bits", "Device Tag", "Density"}, sim, kNpx, order));
    ASSERT_EQ(run.exitCode, 0) << order << run.err;
    EXPECT_NE(run.out.find("Stop Bits = 1\n"), std::string::npos) << order << "\n" << run.out;
    if (reference.empty()) reference = run.out;
    EXPECT_EQ(run.out, reference) << "byte order " << order;
  }
}

TEST(ByteOrder, WritesTheRegistersTheSensorMeans) {
  // The write request in the trace shows the registers as they travel.
  struct Case {
    // Given to the simulator and the command alike, so both sides agree on the order.
    const char* order;
    // "P1010 " is 50 31 30 31 30 20. Orders 1 and 2 swap the two bytes in each register, giving 31
    // 50 31 30 20 30. They look the same here because the registers of a text keep their sequence.
    const char* raw;  // Device Tag's first registers in the write request ("P1010 ", "1P10 0")
  };
  for (const Case& c : {Case{"0", "50 31 30 31 30 20"}, Case{"1", "31 50 31 30 20 30"},
                        Case{"2", "31 50 31 30 20 30"}}) {
    Sim sim(simArgs(kNpx, {}, c.order));
    TempDir dir;
    const fs::path trace = dir / "trace.txt";
    const RunResult write = runScan(withLink(
        {"write", "Device Tag", "P1010", "--trace", trace.string()}, sim, kNpx, c.order));
    ASSERT_EQ(write.exitCode, 0) << c.order << write.err;
    // Reading back alone would not prove much, as a mistake made both in writing and in reading
    // would cancel out. The bytes in the trace are therefore checked as well.
    const RunResult meant = runScan(withLink({"read", "Device Tag"}, sim, kNpx, c.order));
    // rfind with position 0 tests whether the text starts this way. The space after P1010 shows
    // that the short value was padded.
    EXPECT_EQ(meant.out.rfind("Device Tag = \"P1010 ", 0), 0u) << c.order << meant.out;
    // Keeps the last write request in the trace and stays empty if there was none, which makes the
    // search below fail.
    std::string request;
    std::istringstream lines(readFile(trace));
    for (std::string line; std::getline(lines, line);)
      if (line.find("-> request 07 10") != std::string::npos) request = line;
    EXPECT_NE(request.find(c.raw), std::string::npos) << c.order << ": " << request;
  }
}

TEST(ByteOrder, ReviewAndRestoreShowTheValuesTheSensorMeans) {
  for (const char* order : {"1", "2"}) {
    Sim sim(simArgs(kNpx, {}, order));
    TempDir dir;
    const fs::path backup = dir / "b.json";
    // The backup has to come before the write, so that it holds 0 while the sensor holds 5.
    ASSERT_EQ(runScan(withLink({"backup", "--out", backup.string()}, sim, kNpx, order)).exitCode,
              0);
    ASSERT_EQ(runScan(withLink({"write", "Selected Mixture", "5"}, sim, kNpx, order)).exitCode, 0);
    // Neither review nor restore gets link options, so the connection has to come from the backup
    // file. The simulator must therefore still be running on the same port.
    const RunResult review = runScan({"review", "--backup", backup.string()});
    EXPECT_EQ(review.exitCode, 0) << review.err;
    EXPECT_NE(review.out.find("Value from Selected Mixture changed from: 0 to: 5\n"),
              std::string::npos)
        << order << "\n" << review.out;
    // --yes stands for the confirmation, so the run needs nobody to answer. The arrow goes from
    // the sensor's present value, 5, to the value in the backup, 0.
    const RunResult restore = runScan({"restore", "--backup", backup.string(), "--yes"});
    EXPECT_EQ(restore.exitCode, 0) << restore.err;
    EXPECT_NE(restore.out.find("Selected Mixture: 5 -> 0\n"), std::string::npos)
        << order << "\n" << restore.out;
  }
}

// ---- whole values -----------------------------------------------------------------------------

std::string deviceTagOf(const fs::path& backup) {
  const json document = json::parse(readFile(backup));
  for (const json& entry : document["parameters"])
    if (entry.value("id", "") == "Device Tag") return entry["value"].get<std::string>();
  // Stands for a backup without the entry. At 6 characters it can never equal the 32 characters of
  // a whole tag.
  return "(none)";
}

// First takes a backup on an undisturbed line as the reference, then repeats it with sensors that
// cannot give the text in one read.
TEST(WholeValues, ABackupKeepsWholeTextsOrFails) {
  std::string whole;
  {
    Sim sim(simArgs(kNpx));
    TempDir dir;
    const RunResult run = runScan(withLink({"backup", "--out", (dir / "b.json").string()}, sim, kNpx));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    whole = deviceTagOf(dir / "b.json");
    // The tag fills 16 registers with two characters each, which makes 32. Checking the length
    // here keeps a cut text from becoming the reference.
    ASSERT_EQ(whole.size(), 32u);
  }
  struct Case {
    const char* name;
    std::vector<std::string> fault;
    bool saved;
  };
  // With at most 8 registers in a read, the tag's 16 need at least two reads that must be joined
  // without loss. A missing register cannot be worked around, so that backup must fail.
  const Case cases[] = {
      {"reads of 8 registers at most", {"--longest-read", "8"}, true},
      {"reads of 8 registers at most, one by one", {"--longest-read", "8"}, true},
      {"a missing register inside the text", {"--missing-register", "220"}, false},
  };
  for (const Case& c : cases) {
    Sim sim(simArgs(kNpx, c.fault));
    TempDir dir;
    std::vector<std::string> args{"backup", "--out", (dir / "b.json").string()};
    // The name of the case decides whether the option is added. Renaming the case without "one by
    // one" would silently turn it into a repeat of the first.
    if (std::string(c.name).find("one by one") != std::string::npos)
      args.push_back("--per-parameter");
    const RunResult run = runScan(withLink(args, sim, kNpx));
    if (c.saved) {
      EXPECT_EQ(run.exitCode, 0) << c.name << run.err;
      EXPECT_EQ(deviceTagOf(dir / "b.json"), whole) << c.name;
    } else {
      EXPECT_EQ(run.exitCode, 1) << c.name;
      // The message must name the parameter and say how much of it was read.
      EXPECT_NE(run.err.find("\"Device Tag\": only 1 of its 16 registers"), std::string::npos)
          << c.name << run.err;
      // A failed backup must leave no file, because someone could later restore from an incomplete
      // one.
      EXPECT_FALSE(fs::exists(dir / "b.json")) << c.name;
    }
  }
}

TEST(WholeValues, RestoreRefusesATextShorterThanItsField) {
  Sim sim(simArgs(kNpx));
  TempDir dir;
  const fs::path backup = dir / "b.json";
  ASSERT_EQ(runScan(withLink({"backup", "--out", backup.string()}, sim, kNpx)).exitCode, 0);
  json document = json::parse(readFile(backup));
  for (json& entry : document["parameters"])
    if (entry.value("id", "") == "Device Tag") entry["value"] = "P2";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the next command reads it.
  std::ofstream(backup) << document.dump();
  // Gives the sensor a value that differs from the edited backup and from the original. Finding
  // P215 at the end proves that the restore wrote neither.
  ASSERT_EQ(runScan(withLink({"write", "Device Tag", "P215"}, sim, kNpx)).exitCode, 0);

  const RunResult run = runScan({"restore", "--backup", backup.string(), "--yes"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("Parameter \"Device Tag\""), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("does not fill its field of 32"), std::string::npos) << run.err;
  // The length has to be checked before the first write, so that a faulty entry does not leave the
  // sensor half restored.
  EXPECT_NE(run.err.find("Nothing was written"), std::string::npos) << run.err;
  const RunResult now = runScan(withLink({"read", "Device Tag"}, sim, kNpx));
  EXPECT_EQ(now.out.rfind("Device Tag = \"P215 ", 0), 0u) << now.out;
}

// ---- a restore that stops half-way says what it did ---------------------------------------------

TEST(Restore, ListsWhatItWroteWhatItCouldNotAndWhatItLeft) {
  // The sensor refuses this one parameter and accepts the others.
  Sim sim(simArgs(kNpx, {"--refuse-writes", "Temperature Damping"}));
  TempDir dir;
  const fs::path backup = dir / "b.json";
  ASSERT_EQ(runScan(withLink({"backup", "--out", backup.string()}, sim, kNpx)).exitCode, 0);
  // The refused parameter stands between two that can be written, so the test shows that a restore
  // goes on after a refusal.
  const char* changed[] = {"User Density Offset", "Temperature Damping", "Pressure Damping"};
  for (const char* id : changed) {
    // Each pass reads the file again and rewrites it, so the changes add up to three entries with
    // the value 7.5.
    json document = json::parse(readFile(backup));
    for (json& entry : document["parameters"])
      if (entry.value("id", "") == id) entry["value"] = 7.5;
    std::ofstream(backup) << document.dump();
  }
  const RunResult run = runScan({"restore", "--backup", backup.string(), "--yes"});
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("Restore incomplete"), std::string::npos) << run.err;
  // The refused parameter must not be counted, and the names must come in this order.
  EXPECT_NE(run.err.find("Written (2): \"User Density Offset\" \"Pressure Damping\""),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("Not written: \"Temperature Damping\": Exception 4"), std::string::npos)
      << run.err;
  const RunResult now =
      runScan(withLink({"read", "User Density Offset", "Pressure Damping"}, sim, kNpx));
  // The report is compared with the sensor itself: both parameters listed as written must really
  // hold 7.5.
  EXPECT_EQ(now.out, "User Density Offset = 7.5\nPressure Damping = 7.5\n") << now.err;
}

// ---- no output over an input --------------------------------------------------------------------

TEST(TraceFile, NeverOverwritesAFileTheCommandUses) {
  Sim sim(simArgs(kNpx));
  TempDir dir;
  const fs::path dd = dir / "Engine.NPX-K4_V15.00.00.xml";
  // Works on a copy, so that a trace written over the description would not destroy the fixture
  // other tests share.
  fs::copy_file(kNpx, dd);
  const fs::path backup = dir / "b.json";
  ASSERT_EQ(runScan(withLink({"backup", "--out", backup.string()}, sim, dd.string())).exitCode, 0);
  fs::create_symlink(dd, dir / "link.xml");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // The file that must be unchanged after the command, also where --trace names it by another
    // path.
    fs::path input;
  };
  // The same file is reached by its own path, through an extra "." and through a symbolic link, so
  // comparing the paths as text would not be enough. The last case gives --out and --trace the
  // same existing file.
  const Case cases[] = {
      {"review's backup", {"review", "--backup", backup.string(), "--trace", backup.string()}, backup},
      {"restore's backup",
       {"restore", "--backup", backup.string(), "--yes", "--trace", (dir / "." / "b.json").string()},
       backup},
      {"read's description",
       withLink({"read", "Density", "--trace", dd.string()}, sim, dd.string()),
       dd},
      {"the description through a link",
       withLink({"read", "Density", "--trace", (dir / "link.xml").string()}, sim, dd.string()),
       dd},
      {"backup's output",
       withLink({"backup", "--out", backup.string(), "--trace", backup.string()}, sim, dd.string()),
       backup},
  };
  for (const Case& c : cases) {
    // Read anew for each case, as the check afterwards compares the whole contents.
    const std::string before = readFile(c.input);
    const RunResult run = runScan(c.args);
    // Exit code 2 marks a usage error: the conflict is found from the options, and the file must
    // not be opened for writing before that.
    EXPECT_EQ(run.exitCode, 2) << c.name << run.err;
    EXPECT_NE(run.err.find("the trace would overwrite it"), std::string::npos) << c.name << run.err;
    EXPECT_EQ(readFile(c.input), before) << c.name;
  }
}

// ---- every output checked -------------------------------------------------------------------------

TEST(Output, AFullDiskIsAFailure) {
  Sim sim(simArgs(kNpx));
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  // Covers plain text, JSON and CSV from several commands. Short output can wait in a buffer until
  // the program ends, so a failure may show only when that buffer is flushed.
  const Case cases[] = {
      {"read --json", withLink({"read", "--json", "Density"}, sim, kNpx)},
      {"read", withLink({"read", "Density"}, sim, kNpx)},
      {"dd dump", {"dd", "dump", kNpx}},
      {"dd info --json", {"dd", "info", "--json", kNpx}},
      {"ports", {"ports"}},
      {"scan --json",
       {"scan", sim.port(), "--json", "--address", "7", "--baud", "19200", "--parity", "E"}},
      {"scan --csv",
       {"scan", sim.port(), "--csv", "--address", "7", "--baud", "19200", "--parity", "E"}},
  };
  for (const Case& c : cases) {
    RunOptions options;
    // On Linux each write to /dev/full fails with ENOSPC, which acts as a full disk without
    // filling one.
    options.stdoutTo = "/dev/full";
    const RunResult run = runScan(c.args, options);
    EXPECT_NE(run.exitCode, 0) << c.name << run.err;
    EXPECT_NE(run.err.find("writing the output failed: No space left on device"),
              std::string::npos)
        << c.name << run.err;
  }
}

TEST(Output, EveryPortHasAResultInJsonAndCsv) {
  const std::string missing = "/dev/kvs-no-such-port";
  const RunResult jsonRun = runScan({"scan", missing, "--json"});
  EXPECT_EQ(jsonRun.exitCode, 3);
  const json result = json::parse(jsonRun.out);
  EXPECT_EQ(result["port"], missing);
  EXPECT_EQ(result["found"], false);
  EXPECT_TRUE(result["error"].is_string()) << jsonRun.out;

  // Two ports in one run: the error on the first must not keep the second from getting its row.
  const RunResult csvRun = runScan({"scan", missing, "/dev/kvs-no-such-port-2", "--csv"});
  EXPECT_EQ(csvRun.exitCode, 3);
  EXPECT_EQ(countOf(csvRun.out, ",error,"), 2u) << csvRun.out;
  // Does not match the row of the other port, because there "-2" stands between this name and the
  // comma.
  EXPECT_NE(csvRun.out.find(missing + ",error,"), std::string::npos) << csvRun.out;
}

TEST(Output, CsvFieldsAreNeverFormulas) {
  struct Case {
    const char* text;
    // Says that the column holds numbers. It spares only text that is a number: -5 stays as it is,
    // while -x gets the apostrophe all the same.
    bool numeric;
    const char* field;
  };
  // A spreadsheet may run a field that starts with one of these characters, and the apostrophe
  // makes it plain text. Only the start counts, so a=b is unchanged. The apostrophe goes in before
  // the CSV quoting: =a,b first becomes '=a,b and is then quoted because of its comma.
  const Case cases[] = {
      {"=HYPERLINK(1)", false, "'=HYPERLINK(1)"},
      {"+1", false, "'+1"},
      {"-2+3", false, "'-2+3"},
      {"@SUM(A1)", false, "'@SUM(A1)"},
      {"\tx", false, "'\tx"},
      {"\rx", false, "\"'\rx\""},
      {"=a,b", false, "\"'=a,b\""},
      {"-5", true, "-5"},
      {"-5", false, "'-5"},
      {"-x", true, "'-x"},
      {"a=b", false, "a=b"},
      {"17", true, "17"},
  };
  for (const Case& c : cases) EXPECT_EQ(Cli::csvField(c.text, c.numeric), c.field) << c.text;
}

// ---- empty values are refused -----------------------------------------------------------------

TEST(Options, AnEmptyValueIsNotTheOptionLeftOut) {
  Sim sim(simArgs(kNpx));
  // An empty value often comes from an unset shell variable. Falling back to the default would run
  // the command with other settings than the caller meant.
  for (const char* option : {"--address", "--trace", "--baud", "--dd", "--port"}) {
    std::vector<std::string> args = withLink({"read", "Density"}, sim, kNpx);
    const auto given = std::find(args.begin(), args.end(), option);
    // withLink already sets four of these options, and a value always follows the name, so given +
    // 1 is valid. --trace is not among them and is added together with its empty value.
    if (given == args.end())
      args.insert(args.end(), {option, ""});
    else
      *(given + 1) = "";
    const RunResult run = runScan(args);
    EXPECT_EQ(run.exitCode, 2) << option << run.out << run.err;
    EXPECT_NE(run.err.find("an empty value"), std::string::npos) << option << run.err;
    // The refusal has to come before any output, so a script reading standard output gets nothing
    // it could take for a value.
    EXPECT_EQ(run.out, "") << option;
  }
}

}  // namespace
}  // namespace CliTest
