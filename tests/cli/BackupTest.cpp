// kvs-scan backup / review / restore / access against virtual sensors.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "Programs.h"
#include "tests/support/InlineFile.h"

namespace CliTest {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Options for starting the simulator; the additional ones go to the end. Address, baud rate,
// parity, stop bits and byte order have to agree with those in withLink below, or the two sides do
// not understand each other.
std::vector<std::string> simArgs(const std::string& dd, std::vector<std::string> more = {}) {
  // Byte order 3: plain registers as they are (orders 1 and 2 exchange their bytes; see
  // BackupHardeningTest).
  std::vector<std::string> args{"--dd",     dd,  "--address",   "12", "--baud",     "19200",
                                "--parity", "E", "--byteorder", "3",  "--stopbits", "1"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Appends the connection options to a scan command, with the port taken from the given simulator.
// The subcommand and its own options stay in front.
std::vector<std::string> withLink(std::vector<std::string> args, const Sim& sim,
                                  const std::string& dd) {
  args.insert(args.end(),
              {"--port", sim.port(), "--address", "12", "--baud", "19200", "--parity", "E",
               "--stopbits", "1", "--byteorder", "3", "--timeout-ms", "2000", "--dd", dd});
  return args;
}

// Each test gets a new simulator and an empty folder, so a value written in one test is not there
// in the next.
class Backups : public ::testing::Test {
 protected:
  Sim sim{simArgs(kNpx)};
  // Must be declared before file, which is built from it; members are initialised in order of
  // declaration.
  TempDir dir;
  fs::path file = dir / "sensor.json";

  RunResult kvs(const std::vector<std::string>& args) { return runScan(withLink(args, sim, kNpx)); }
  // The ASSERT leaves only this helper. The calling test goes on, though it is marked as failed.
  void write(const std::string& id, const std::string& value) {
    const RunResult run = kvs({"write", id, value});
    ASSERT_EQ(run.exitCode, 0) << id << ": " << run.err;
  }
  // Returns a value, so it can only use EXPECT. An identifier missing from the output gives a
  // null, which then fails the caller's comparison; output that is no JSON throws and ends the
  // test.
  json read(const std::string& id) {
    const RunResult run = kvs({"read", "--json", id});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return json::parse(run.out)[id];
  }
  // Review and restore take the link settings and the description from the backup file.
  RunResult fromBackup(std::vector<std::string> args) {
    // Link options are left out on purpose. What a test passes itself, such as --port, comes on
    // top of the settings in the file.
    args.insert(args.end(), {"--backup", file.string()});
    return runScan(args);
  }
};

TEST_F(Backups, FileHoldsEveryIdentifierInOrderWithItsKind) {
  write("Density Offset", "2");  // a whole number in a float parameter must stay a float
  const RunResult run = kvs({"backup", "--out", file.string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const json backup = json::parse(readFile(file));

  // The description's own list serves as the reference, so the order is not checked against the
  // backup's own output.
  const json info = json::parse(runScan({"dd", "info", "--json", kNpx}).out);
  std::vector<json> ids;
  std::set<std::string> kinds;
  for (const json& entry : backup["parameters"]) {
    ids.push_back(entry["id"]);
    // A withheld entry has no kind, and looking up a missing key in a const json object is not
    // allowed, so its presence is tested first.
    if (entry.contains("kind")) kinds.insert(entry["kind"].get<std::string>());
  }
  EXPECT_EQ(json(ids), info["identifiers"]);
  EXPECT_EQ(kinds, (std::set<std::string>{"float", "integer", "registers", "string"}));
  EXPECT_EQ(fs::path(backup["dd"].get<std::string>()), fs::path(kNpx));
  EXPECT_EQ(backup["link"]["port"], sim.port());

  // Returns a copy of the entry, or a null when the id is absent, so that a missing parameter
  // shows up as a failed comparison.
  const auto entry = [&](const std::string& id) {
    for (const json& e : backup["parameters"])
      if (e["id"] == id) return e;
    return json();
  };
  EXPECT_EQ(entry("Density Offset")["kind"], "float");
  EXPECT_EQ(entry("Density Offset")["type"], "float");
  // This would hold for an integer 2 as well, since JSON numbers compare by value. That is why the
  // kind is checked separately above.
  EXPECT_EQ(entry("Density Offset")["value"], 2.0);
  EXPECT_EQ(entry("UID")["kind"], "registers");
  // Compared with a separate read of the simulator, so no register values need to be written down
  // here.
  EXPECT_EQ(entry("UID")["value"], read("UID"));
  EXPECT_EQ(entry("Serial Number")["value"], read("Serial Number"));
  EXPECT_EQ(entry("Selected Mixture")["kind"], "integer");
  // The parameter through which access codes are entered holds no value in the file.
  EXPECT_EQ(entry("Access Code"),
            (json{{"id", "Access Code"}, {"type", "uint32"}, {"withheld", true}}));
  EXPECT_NE(run.out.find("Saved 499 parameters"), std::string::npos) << run.out;
}

// Runs the whole cycle: set three values, back up, change them, review, restore, and read them
// again. The three cover a float, an integer and a string.
TEST_F(Backups, ReviewAndRestoreBringBackEveryKind) {
  write("Density Offset", "2");
  write("Selected Mixture", "4");
  write("Gas2 Name", "Nitrogen");
  // Read before the backup is made; the restored values are compared with this list at the end.
  const json original{read("Density Offset"), read("Selected Mixture"), read("Gas2 Name")};
  ASSERT_EQ(kvs({"backup", "--out", file.string()}).exitCode, 0);

  write("Density Offset", "3.5");
  write("Selected Mixture", "9");
  write("Gas2 Name", "Helium");
  // Float1 is not writable: the backup says it held 7.25, so it is reviewed, never restored.
  const json sensorsFloat1 = read("Float1");
  // The file is edited because Float1 cannot be written on the simulator; this is the way to get a
  // difference in a parameter that is read-only.
  json edited = json::parse(readFile(file));
  for (json& entry : edited["parameters"])
    if (entry["id"] == "Float1") entry["value"] = 7.25;
  std::ofstream(file) << edited.dump();

  // Differences are a normal result of a review, so the exit code stays 0.
  const RunResult review = fromBackup({"review"});
  EXPECT_EQ(review.exitCode, 0) << review.err;
  EXPECT_NE(review.out.find("Changed parameter in reference to the Backup:"), std::string::npos);
  // The backup's value comes first and the sensor's present one second. The float 2.0 is printed
  // as 2.
  EXPECT_NE(review.out.find("Value from Density Offset changed from: 2 to: 3.5"), std::string::npos)
      << review.out;
  EXPECT_NE(review.out.find("Value from Selected Mixture changed from: 4 to: 9"),
            std::string::npos);
  EXPECT_NE(review.out.find("Value from Gas2 Name changed from: Nitrogen"), std::string::npos);
  EXPECT_NE(review.out.find("Value from Float1 changed from: 7.25"), std::string::npos);

  const RunResult writable = fromBackup({"review", "--writable-only"});
  EXPECT_EQ(writable.exitCode, 0);
  EXPECT_EQ(writable.out.find("Value from Float1"), std::string::npos) << writable.out;
  EXPECT_NE(writable.out.find("Value from Density Offset"), std::string::npos);

  const RunResult restore = fromBackup({"restore", "--yes"});
  EXPECT_EQ(restore.exitCode, 0) << restore.err;
  // Four parameters differ but three are restored: Float1 is left out because it is not writable.
  EXPECT_NE(restore.out.find("Restored 3 parameters."), std::string::npos) << restore.out;
  const json restored{read("Density Offset"), read("Selected Mixture"), read("Gas2 Name")};
  EXPECT_EQ(restored, original);
  // The comparison above treats 2 and 2.0 as equal, so the type needs its own check.
  EXPECT_TRUE(restored[0].is_number_float());
  EXPECT_EQ(read("Float1"), sensorsFloat1);
}

TEST_F(Backups, DryRunListsChangesAndWritesNothing) {
  write("Density Offset", "2");
  ASSERT_EQ(kvs({"backup", "--out", file.string()}).exitCode, 0);
  write("Density Offset", "3.5");

  const RunResult dry = fromBackup({"restore", "--dry-run"});
  EXPECT_EQ(dry.exitCode, 0) << dry.err;
  // The arrow shows what a restore would do, from the sensor's value to the backup's, so the order
  // is the reverse of the one in a review.
  EXPECT_NE(dry.out.find("Density Offset: 3.5 -> 2"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("1 parameter would change."), std::string::npos) << dry.out;
  // Read from the sensor again: the output alone would not prove that nothing was written.
  EXPECT_EQ(read("Density Offset"), 3.5);

  // Without a terminal to ask on, a restore needs --yes.
  const RunResult unconfirmed = fromBackup({"restore"});
  // Exit code 2 sets the missing confirmation apart from a restore that was attempted and failed,
  // which ends with 1.
  EXPECT_EQ(unconfirmed.exitCode, 2);
  EXPECT_NE(unconfirmed.err.find("--yes"), std::string::npos) << unconfirmed.err;
  EXPECT_EQ(read("Density Offset"), 3.5);
}

TEST_F(Backups, RestoreReportsAValueTheSensorDidNotTake) {
  ASSERT_EQ(kvs({"backup", "--out", file.string()}).exitCode, 0);
  // Nothing has changed since the backup, so no parameter may be listed or written, and that
  // counts as success.
  const RunResult same = fromBackup({"restore", "--yes"});
  EXPECT_EQ(same.exitCode, 0) << same.err;
  EXPECT_NE(same.out.find("Nothing to restore"), std::string::npos) << same.out;

  // A backup value the sensor refuses to take.
  json edited = json::parse(readFile(file));
  for (json& entry : edited["parameters"])
    if (entry["id"] == "Density Offset") entry["value"] = 2.5;
  std::ofstream(file) << edited.dump();
  Sim stubborn(simArgs(kNpx, {"--ignore-writes", "Density Offset"}));
  // The file names the first simulator's port. The option has to take precedence over it: on the
  // first simulator the write would succeed and the exit code would be 0.
  const RunResult run = fromBackup({"restore", "--yes", "--port", stubborn.port()});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.out.find("Density Offset: "), std::string::npos) << "listed before writing";
  // The failure goes to stderr with both values, the one the sensor still holds and the one in the
  // backup, so the user need not look them up.
  EXPECT_NE(run.err.find("Not restored: Density Offset is "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("the backup holds 2.5"), std::string::npos) << run.err;
}

TEST(BackupHelp, ReviewAndRestoreShowNoBuiltInLinkDefaults) {
  // A built-in baud rate in this help would be misleading, since without the option the rate comes
  // from the backup file.
  for (const char* command : {"review", "restore"}) {
    const RunResult help = runScan({command, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.find("=19200"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("Baud rate (default: from the backup)"), std::string::npos) << help.out;
  }
  // The counterpart: backup does have the default and shows it in this form, which proves that the
  // search above looks for the right text.
  EXPECT_NE(runScan({"backup", "--help"}).out.find("=19200"), std::string::npos);
}

TEST_F(Backups, RestoreRefusesABackupOfAnotherDescription) {
  write("Density Offset", "2");
  ASSERT_EQ(kvs({"backup", "--out", file.string()}).exitCode, 0);
  write("Density Offset", "3.5");

  // --dd replaces the description named in the file. Already the first identifiers differ, and
  // --yes does not override that refusal.
  const RunResult refused = fromBackup({"restore", "--yes", "--dd", kRta});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("parameter 1 is \"Memory Version\" in the backup but "
                             "\"MB_INFO_MEMORYVERSION\""),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(read("Density Offset"), 3.5);

  // The same identifiers in another order are refused as well, naming the first difference.
  json edited = json::parse(readFile(file));
  // Indexes 3 and 4 count from zero; the message counts from one, so the first difference is
  // parameter 4.
  std::swap(edited["parameters"][3], edited["parameters"][4]);
  std::ofstream(file) << edited.dump();
  const RunResult reordered = fromBackup({"restore", "--yes"});
  EXPECT_EQ(reordered.exitCode, 1);
  EXPECT_NE(reordered.err.find("parameter 4 is"), std::string::npos) << reordered.err;
  EXPECT_EQ(read("Density Offset"), 3.5);
}

TEST_F(Backups, FailedBackupLeavesTheEarlierFileUntouched) {
  ASSERT_EQ(kvs({"backup", "--out", file.string()}).exitCode, 0);
  const std::string earlier = readFile(file);

  // One request a parameter, after the two of the byte-order check: the 39th parameter gets no
  // answer.
  Sim vanishing(simArgs(kNpx, {"--vanish-after", "40"}));
  // --per-parameter makes the number of requests predictable: of the 40 that are answered, 2
  // belong to the check and 38 to parameters, which is the number the message has to give.
  const RunResult failed =
      runScan(withLink({"backup", "--per-parameter", "--out", file.string()}, vanishing, kNpx));
  EXPECT_NE(failed.exitCode, 0);
  // The cause, and what to do; not the core's own lines.
  EXPECT_NE(failed.err.find("Backup failed after 38 of 499 parameters: No answer from slave 12"),
            std::string::npos)
      << failed.err;
  EXPECT_NE(failed.err.find("check the cable"), std::string::npos) << failed.err;
  // Nothing on stdout, so a script cannot take the failed run for a saved backup.
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(readFile(file), earlier);
  std::vector<fs::path> left;
  for (const auto& each : fs::directory_iterator(dir.path())) left.push_back(each.path());
  EXPECT_EQ(left, std::vector<fs::path>{file}) << "no temporary file stays behind";

  // A missing folder is reported and not created.
  const fs::path nowhere = dir / "missing-folder" / "sensor.json";
  const RunResult unwritable = kvs({"backup", "--out", nowhere.string()});
  EXPECT_EQ(unwritable.exitCode, 1);
  EXPECT_NE(unwritable.err.find("the folder " + nowhere.parent_path().string() + " does not exist"),
            std::string::npos)
      << unwritable.err;
  EXPECT_FALSE(fs::exists(nowhere));
}

TEST_F(Backups, InterruptedBackupLeavesTheEarlierFileUntouched) {
  ASSERT_EQ(kvs({"backup", "--out", file.string()}).exitCode, 0);
  const std::string earlier = readFile(file);

  // The delay keeps the backup running long enough for the signal to arrive in the middle of it.
  Sim slow(simArgs(kNpx, {"--delay-ms", "10"}));  // 500 requests: several seconds
  Running backup(withLink({"backup", "--per-parameter", "--out", file.string()}, slow, kNpx),
                 RunOptions{});
  // Waits for the first progress text. A signal sent while the program is still starting could end
  // it before it is ready to handle an interrupt, and the exit code would not be the one expected
  // below.
  ASSERT_TRUE(backup.waitForStderr("parameters", std::chrono::seconds(10)));
  ::kill(backup.pid(), SIGINT);
  const RunResult run = backup.finish();
  // 128 plus 2, the number of SIGINT, as shells report an interrupted program.
  EXPECT_EQ(run.exitCode, 130) << run.err;
  EXPECT_NE(run.err.find("not written"), std::string::npos) << run.err;
  EXPECT_EQ(readFile(file), earlier);
  // The one entry is the earlier backup, so the interrupted run has removed any temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// The write levels pair with the identifiers by position. Where the list ends early (a parameter
// without Properties), the protection of what lies beyond is unknown: restore and review
// --writable-only refuse before anything is read or written, naming the cause.
TEST(WriteLevels, AParameterWithoutAWriteLevelIsNeverTakenAsWritable) {
  // PROPERTIES is a placeholder from which two descriptions are made that differ in this one
  // place. Parameter c has a write level in the first and none in the second; names, order and
  // addresses are the same, so the check of the identifiers cannot be what refuses the restore.
  const char* const parameters = R"(<?xml version="1.0" encoding="utf-8"?>
<DDEngine>
  <DDEngineParameter Name="a" Type="uint16">
    <Properties WriteLevel="true"/>
    <ModbusOptions Address="500" ZandelName="P_A"/>
  </DDEngineParameter>
  <DDEngineParameter Name="b" Type="uint16">
    <Properties WriteLevel="false"/>
    <ModbusOptions Address="510" ZandelName="P_RO"/>
  </DDEngineParameter>
  <DDEngineParameter Name="c" Type="uint16">
    PROPERTIES<ModbusOptions Address="520" ZandelName="P_C"/>
  </DDEngineParameter>
</DDEngine>
)";
  std::string whole = parameters;
  std::string cut = parameters;
  // 10 is the length of the placeholder. The search is case-sensitive and so passes over the
  // Properties elements before it.
  whole.replace(whole.find("PROPERTIES"), 10, "<Properties WriteLevel=\"true\"/>");
  cut.replace(cut.find("PROPERTIES"), 10, "");
  const testsupport::InlineFile dd(whole, "complete.xml");
  const testsupport::InlineFile withoutLevel(cut, "without-level.xml");
  // The simulator, the backup and the single reads and writes use the complete description; just
  // the two commands under test get the cut one.
  Sim sim(simArgs(dd.path()));
  TempDir dir;
  const fs::path file = dir / "sensor.json";
  const auto kvs = [&](const std::vector<std::string>& args) {
    return runScan(withLink(args, sim, dd.path()));
  };
  ASSERT_EQ(kvs({"backup", "--out", file.string()}).exitCode, 0);
  // Changes P_A after the backup, so that a restore would have something to write. P_A has a write
  // level of its own, so a restore that merely skipped c would still overwrite the 7.
  ASSERT_EQ(kvs({"write", "P_A", "7"}).exitCode, 0);

  const RunResult restore =
      runScan({"restore", "--yes", "--backup", file.string(), "--dd", withoutLevel.path()});
  // Position 2 is parameter c, counted from zero, unlike the "parameter 1" of the identifier
  // check.
  EXPECT_EQ(restore.exitCode, 1);
  EXPECT_NE(restore.err.find("Cannot restore: the description's write-level list ends before "
                             "position 2"),
            std::string::npos)
      << restore.err;
  EXPECT_NE(restore.err.find("Nothing was written."), std::string::npos) << restore.err;
  const RunResult writableOnly = runScan({"review", "--writable-only", "--backup", file.string(),
                                          "--dd", withoutLevel.path()});
  EXPECT_EQ(writableOnly.exitCode, 1);
  EXPECT_NE(writableOnly.err.find("Review failed: the description's write-level list ends before "
                                  "position 2"),
            std::string::npos)
      << writableOnly.err;

  const RunResult now = kvs({"read", "--json", "P_A"});
  ASSERT_EQ(now.exitCode, 0) << now.err;
  // Still the 7 written after the backup, which confirms the message's claim on the sensor itself.
  EXPECT_EQ(json::parse(now.out), (json{{"P_A", 7}})) << "nothing restored";
}

TEST(Access, CodeReachesTheSensorAndNeverAnyOutput) {
  TempDir dir;
  const fs::path recorded = dir / "code";
  Sim sim(simArgs(kRta, {"--access-code-file", recorded.string()}));
  RunOptions options;
  // The code comes from the environment. The settings variable names a file in the new folder that
  // does not exist, so a settings file of whoever runs the tests plays no part.
  options.env = {{"KVS_ACCESS_CODE_SERVICE", "48213"},
                 {"KVS_SCANNER_SETTINGS", (dir / "no-settings.ini").string()}};
  const RunResult run = runScan(withLink({"access", "service"}, sim, kRta), options);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "The sensor is now at the service access level.\n");
  EXPECT_EQ(run.out.find("48213"), std::string::npos);
  // Progress and diagnostics go to stderr, so the code has to be absent there as well.
  EXPECT_EQ(run.err.find("48213"), std::string::npos);

  // The simulator writes the code it received to its file within a tenth of a second.
  for (int i = 0; i < 100 && readFile(recorded).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The wait above gives up after 100 rounds of 50 ms, about five seconds; if nothing was recorded
  // by then, this comparison fails instead of the test hanging.
  EXPECT_EQ(readFile(recorded), "48213\n");

  // The same environment holds a code for the service level only, so this level must fail and name
  // the variable that is missing.
  const RunResult unset = runScan(withLink({"access", "maintenance"}, sim, kRta), options);
  EXPECT_EQ(unset.exitCode, 1);
  EXPECT_NE(unset.err.find("KVS_ACCESS_CODE_MAINTENACE"), std::string::npos) << unset.err;
}

// A code is set here, so the failure can only come from the description. It does have a parameter
// "Access Code", as the backup test shows, but the command looks for the identifier
// MB_CFG_ENTERACCESSCODE.
TEST(Access, DescriptionWithoutAccessCodeParameterFails) {
  TempDir dir;
  Sim sim(simArgs(kNpx));
  RunOptions options;
  options.env = {{"KVS_ACCESS_CODE_SERVICE", "48213"},
                 {"KVS_SCANNER_SETTINGS", (dir / "no-settings.ini").string()}};
  const RunResult run = runScan(withLink({"access", "service"}, sim, kNpx), options);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("The access level was not changed: "), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("has no parameter MB_CFG_ENTERACCESSCODE"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("48213"), std::string::npos);
  // An error message could easily quote the value it failed to send, so the failing path is
  // checked for the code too.
  EXPECT_EQ(run.err.find("48213"), std::string::npos);
}

}  // namespace
}  // namespace CliTest
