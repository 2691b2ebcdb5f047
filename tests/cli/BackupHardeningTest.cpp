// kvs-scan backup, review, restore, read and write as a hostile or unlucky user meets them:
// a sensor's bytes kept exactly, output only where it belongs, values checked before anything is
// written, writes read back, signals, access codes, input files that are no backups, messages.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "Programs.h"

namespace CliTest {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Joined from two parts because C would be taken as a further hex digit of \xb0. The text has
// seven bytes.
const std::string kLatin1Text = std::string("Temp \xb0") + "C";  // the degree sign of Latin-1
// What the program prints for it: the one byte B0 appears as the four characters \xb0, so the
// shown form is ten characters long.
const std::string kLatin1Shown = "Temp \\xb0C";

// Arguments for the simulated sensor. Address, baud rate, parity and byte order have to match
// those that withLink gives the scanner; with another address the scanner would get no answer.
// `more` is for faults and delays and goes to the simulator alone.
std::vector<std::string> simArgs(const std::string& dd, int byteorder,
                                 std::vector<std::string> more = {}) {
  std::vector<std::string> args{
      "--dd",  dd,         "--address", "12",          "--baud",
      "19200", "--parity", "E",         "--byteorder", std::to_string(byteorder)};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Adds the link settings and the description behind a command's own arguments. The list is taken
// by value, so the caller's copy stays as it was.
std::vector<std::string> withLink(std::vector<std::string> args, const Sim& sim,
                                  const std::string& dd, int byteorder) {
  args.insert(args.end(),
              {"--port", sim.port(), "--address", "12", "--baud", "19200", "--parity", "E",
               "--byteorder", std::to_string(byteorder), "--timeout-ms", "2000", "--dd", dd});
  return args;
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A sensor of one family in one byte order, and a folder for its backups.
class Sensor {
 public:
  // The description and the byte order are kept besides being passed on, because each later run of
  // the scanner has to name the same ones as the simulator.
  explicit Sensor(const std::string& dd = kNpx, int byteorder = 3,
                  std::vector<std::string> more = {})
      : dd_(dd), byteorder_(byteorder), sim_(simArgs(dd, byteorder, std::move(more))) {}

  RunResult kvs(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return runScan(withLink(args, sim_, dd_, byteorder_), options);
  }
  // A failed ASSERT in a helper leaves only the helper. The failure is recorded, but the calling
  // test goes on with its next line.
  void write(const std::string& id, const std::string& value) {
    const RunResult run = kvs({"write", id, value});
    ASSERT_EQ(run.exitCode, 0) << id << ": " << run.err;
  }
  // Returns the printed line even when the read failed. EXPECT is used because ASSERT works only
  // in functions that return nothing.
  std::string read(const std::string& id) {
    const RunResult run = kvs({"read", id});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out;
  }
  // Review and restore take the link settings and the description from the backup file.
  RunResult fromBackup(std::vector<std::string> args) {
    // No link options are added, so these runs also show that the backup file holds enough to
    // reach the sensor. A test may still pass its own, such as --port.
    args.insert(args.end(), {"--backup", file().string()});
    return runScan(args);
  }
  void backUp() {
    const RunResult run = kvs({"backup", "--out", file().string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  json backupJson() { return json::parse(readFile(file())); }
  void saveBackupJson(const json& document) { std::ofstream(file()) << document.dump(2); }
  // Sets the value of the entry `id` in the backup file.
  void editBackup(const std::string& id, const json& value, const char* kind = nullptr) {
    // Changes only the entries with this id; an id that is not in the file leaves the contents as
    // they were, without a failure. `kind` is needed when the new value is of another sort, such
    // as a text for a number.
    json document = backupJson();
    for (json& entry : document["parameters"]) {
      if (entry["id"] != id) continue;
      entry["value"] = value;
      if (kind != nullptr) entry["kind"] = kind;
    }
    saveBackupJson(document);
  }

  const Sim& sim() const { return sim_; }
  const TempDir& dir() const { return dir_; }
  // The one path that backUp writes and that fromBackup and editBackup use, so a second backUp
  // replaces the first.
  fs::path file() const { return dir_ / "sensor.json"; }

 private:
  std::string dd_;
  int byteorder_;
  Sim sim_;
  TempDir dir_;
};

// ---- the sensor's bytes ------------------------------------------------------------------------

TEST(SensorBytes, TextThatIsNotUtf8IsBackedUpAndRestoredByteForByte) {
  Sensor sensor;
  sensor.write("Device Tag", kLatin1Text);
  sensor.backUp();
  const std::string text = readFile(sensor.file());
  EXPECT_TRUE(json::accept(text)) << "the file stays JSON";
  // The pattern has no closing quote because the sensor's text goes on after these seven bytes, as
  // the blank after the C in the read further down shows.
  EXPECT_TRUE(has(text, "\"bytes\": \"54656d7020b043")) << text.substr(0, 2000);

  // Gives review and restore exactly one difference to find.
  sensor.write("Device Tag", "Other");
  const RunResult review = sensor.fromBackup({"review"});
  EXPECT_EQ(review.exitCode, 0) << review.err;
  EXPECT_TRUE(has(review.out, "Value from Device Tag changed from: " + kLatin1Shown)) << review.out;

  const RunResult restore = sensor.fromBackup({"restore", "--yes"});
  EXPECT_EQ(restore.exitCode, 0) << restore.err;
  // Only the parameter that differs is written, not the whole backup.
  EXPECT_TRUE(has(restore.out, "Restored 1 parameter.")) << restore.out;
  // A value outside the description's limits that the sensor holds now ("Stop Bits" 0, Min 1)
  // is not written, so it stops nothing.
  EXPECT_FALSE(has(restore.err, "Stop Bits")) << restore.err;
  EXPECT_TRUE(has(sensor.read("Device Tag"), "\"" + kLatin1Shown + " ")) << "the byte B0 again";

  const RunResult asJson = sensor.kvs({"read", "--json", "Device Tag"});
  EXPECT_EQ(asJson.exitCode, 0) << asJson.err;
  // JSON output has to be UTF-8, so it carries the escaped form. The first ten characters are
  // compared because padding follows them.
  EXPECT_EQ(json::parse(asJson.out)["Device Tag"].get<std::string>().substr(0, 10), kLatin1Shown);
  for (const RunResult* run : {&review, &restore, &asJson}) {
    EXPECT_FALSE(has(run->out + run->err, "json.exception")) << run->out << run->err;
  }
}

// The same files and lines whether parameters are read together or one by one.
TEST(SensorBytes, BatchedReadsGiveTheSameFilesAsOneRequestPerParameter) {
  // Two families in four byte orders, each with a fresh simulator: eight sensors in all.
  for (const std::string& dd : {kNpx, kRta}) {
    for (int byteorder = 0; byteorder <= 3; ++byteorder) {
      Sensor sensor(dd, byteorder);
      const fs::path batched = sensor.dir() / "batched.json";
      const fs::path single = sensor.dir() / "single.json";
      const RunResult a = sensor.kvs({"backup", "--out", batched.string()});
      const RunResult b = sensor.kvs({"backup", "--per-parameter", "--out", single.string()});
      ASSERT_EQ(a.exitCode, 0) << a.err;
      ASSERT_EQ(b.exitCode, 0) << b.err;
      // Compared byte for byte, so the format must not hold anything that differs between two
      // runs, such as the time of the backup.
      EXPECT_EQ(readFile(batched), readFile(single)) << dd << " byte order " << byteorder;
    }
  }
  Sensor sensor;
  sensor.backUp();
  // One number and one text are changed, so both reviews have something to report before their
  // output is compared.
  sensor.write("Density Offset", "3.5");
  sensor.write("Gas2 Name", "Helium");
  const RunResult batched = sensor.fromBackup({"review"});
  const RunResult single = sensor.fromBackup({"review", "--per-parameter"});
  EXPECT_EQ(batched.exitCode, 0) << batched.err;
  EXPECT_TRUE(has(batched.out, "Value from Gas2 Name changed")) << batched.out;
  EXPECT_EQ(batched.out, single.out);
}

// ---- where a backup goes
// -------------------------------------------------------------------------

TEST(BackupOut, AnythingButARegularFileOrANewNameIsRefusedBeforeTheSensorIsRead) {
  Sensor silent(kNpx, 3, {"--silent"});  // a read would end in "No answer"
  const fs::path fifo = silent.dir() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, silent.dir() / "to-fifo");
  struct Case {
    fs::path out;
    const char* expected;
  };
  // The same kinds of path as in the tests of the writing function, here through the whole
  // program: the refusal has to come before the first request and end with exit code 1.
  const Case cases[] = {
      {"/dev/null", "it is a character device"},  // root too: it stays a device
      {fifo, "it is a FIFO"},
      {silent.dir() / "to-fifo", "it is a FIFO"},
      {silent.dir().path(), "it is a folder"},
      {silent.dir() / "missing" / "x.json", "does not exist"},
      {"/proc/kvs-backup.json", "is not writable"},
  };
  for (const Case& c : cases) {
    const RunResult run = silent.kvs({"backup", "--out", c.out.string()});
    EXPECT_EQ(run.exitCode, 1) << c.out;
    EXPECT_TRUE(has(run.err, "Cannot write the backup to " + c.out.string())) << run.err;
    EXPECT_TRUE(has(run.err, c.expected)) << run.err;
    EXPECT_TRUE(has(run.err, "Nothing was read.")) << run.err;
    // This sensor never answers, so "No answer" in the output would mean that the scanner had
    // asked it before looking at the path.
    EXPECT_FALSE(has(run.err, "No answer")) << run.err;
  }
  struct stat status {};
  ASSERT_EQ(::stat("/dev/null", &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
  ASSERT_EQ(::lstat(fifo.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

TEST(BackupOut, ASymbolicLinkIsWrittenThroughAndTheFileIsPrivate) {
  Sensor sensor;
  fs::create_directory(sensor.dir() / "kept");
  // An earlier file with the mode the umask gives it. After the backup it has to be readable and
  // writable by its owner only.
  std::ofstream(sensor.dir() / "kept" / "sensor.json") << "earlier";
  fs::create_symlink("kept/sensor.json", sensor.dir() / "latest.json");
  const RunResult run = sensor.kvs({"backup", "--out", (sensor.dir() / "latest.json").string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(fs::is_symlink(sensor.dir() / "latest.json"));
  const fs::path target = sensor.dir() / "kept" / "sensor.json";
  EXPECT_TRUE(json::accept(readFile(target)));
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(namesIn(sensor.dir() / "kept"), std::vector<std::string>{"sensor.json"});
}

// A terminating signal at any moment of a backup leaves either the earlier file or the complete
// new one, and never a temporary file.
TEST(BackupOut, SignalsLeaveNoTemporaryFile) {
  Sensor sensor(kNpx, 3, {"--delay-ms", "40"});  // about 40 requests: a second and a half
  const std::string earlier = "{\"earlier\": true}\n";
  // A fixed seed gives the same series of waiting times in each run of the test.
  std::mt19937 random(2024);
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  for (int round = 0; round < 9; ++round) {
    // Written anew in each round, so that a backup completed in one round is not taken for the
    // result of the next.
    std::ofstream(sensor.file()) << earlier;
    // Started directly and not through Sensor::kvs, which would return only after the backup had
    // ended, too late for a signal.
    Running backup(withLink({"backup", "--out", sensor.file().string()}, sensor.sim(), kNpx, 3),
                   RunOptions{});
    // 0 to 1799 ms. Forty requests at 40 ms take about 1600 ms, so signals can fall at the start,
    // in the reading, around the writing of the file and after the end.
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1800));
    ::kill(backup.pid(), signals[round % 3]);
    const RunResult run = backup.finish();
    EXPECT_EQ(namesIn(sensor.dir().path()), std::vector<std::string>{"sensor.json"})
        << "round " << round << ", exit " << run.exitCode;
    const std::string now = readFile(sensor.file());
    // A half-written file would be JSON that is cut short, which accept() refuses.
    EXPECT_TRUE(now == earlier || json::accept(now)) << "round " << round;
  }
}

// ---- values checked before anything is written
// ---------------------------------------------------

TEST(RestoreChecks, ValuesNoRegisterHoldsAreRefusedBeforeAnythingIsRead) {
  Sensor sensor;
  sensor.backUp();
  sensor.write("Gas2 Name", "Helium");  // a change restore would make
  // 70000 and -5 do not fit a 16-bit register. The third entry changes its kind along with its
  // value, so that it is a proper text entry and is refused because the parameter needs a number.
  // All three have to be reported in one run, not just the first.
  sensor.editBackup("Modbus Address", 70000);
  sensor.editBackup("Selected Mixture", -5);
  sensor.editBackup("Density Offset", "a text", "string");
  const RunResult run = sensor.fromBackup({"restore", "--yes"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(has(run.err,
                  "Parameter \"Modbus Address\": the backup's value 70000 cannot be "
                  "restored: outside 0 to 65535."))
      << run.err;
  EXPECT_TRUE(has(run.err, "Parameter \"Selected Mixture\": the backup's value -5")) << run.err;
  EXPECT_TRUE(has(run.err,
                  "Parameter \"Density Offset\": the backup's value \"a text\" cannot be "
                  "restored: not a number."))
      << run.err;
  EXPECT_TRUE(has(run.err, "3 values of the backup cannot be written")) << run.err;
  EXPECT_TRUE(has(run.err, "Nothing was written.")) << run.err;
  // The backup holds the earlier name, so a restore that wrote anything would have put it back.
  // "Helium" shows that the good entries were not written either.
  EXPECT_TRUE(has(sensor.read("Gas2 Name"), "Helium"));
  // Before anything is read: a sensor that never answers makes no difference.
  Sim silent(simArgs(kNpx, 3, {"--silent"}));
  // --port sends the same backup to a second simulator that never answers. A check that came after
  // the first request would end in "No answer" instead of the list of values.
  const RunResult unread = sensor.fromBackup({"restore", "--yes", "--port", silent.port()});
  EXPECT_EQ(unread.exitCode, 1);
  EXPECT_TRUE(has(unread.err, "3 values of the backup cannot be written")) << unread.err;
  EXPECT_FALSE(has(unread.err, "No answer")) << unread.err;
}

TEST(RestoreChecks, ValuesOutsideTheLimitsAreRefusedBeforeTheFirstWrite) {
  Sensor sensor;
  sensor.backUp();
  sensor.write("Gas2 Name", "Helium");
  // A float register can hold NaN, so only the limits can refuse it. Comparisons with NaN are
  // false, which means that a plain test for "below Min or above Max" would let it pass; it needs
  // a test of its own.
  sensor.editBackup("Density Offset", "NaN");  // Min -100, Max 100
  sensor.editBackup("Selected Mixture", 20);   // Max 19
  // A dry run has to refuse the same values as the real one, or it would promise a restore that
  // then fails.
  for (const char* mode : {"--yes", "--dry-run"}) {
    const RunResult run = sensor.fromBackup({"restore", mode});
    EXPECT_EQ(run.exitCode, 1) << mode;
    EXPECT_TRUE(has(run.err,
                    "Parameter \"Density Offset\": the backup's value nan cannot be "
                    "restored: NaN and infinities lie outside the description's limits."))
        << run.err;
    EXPECT_TRUE(has(run.err,
                    "Parameter \"Selected Mixture\": the backup's value 20 cannot be "
                    "restored: above the description's Max 19."))
        << run.err;
    EXPECT_TRUE(has(run.err, "Nothing was written.")) << run.err;
  }
  EXPECT_TRUE(has(sensor.read("Gas2 Name"), "Helium"));
}

// Sensors in byte orders 1 and 2 send the two bytes of a plain register exchanged: the limits
// hold for the value they mean.
TEST(RestoreChecks, LimitsHoldForWhatASensorWithExchangedBytesMeans) {
  // In byte order 1 the backup keeps a plain register as it was read, with its two bytes
  // exchanged: the value 1, 0x0001, stands in the file as 0x0100, which is 256.
  Sensor sensor(kNpx, 1);
  sensor.backUp();
  const json backup = sensor.backupJson();
  json address;
  for (const json& entry : backup["parameters"])
    if (entry["id"] == "Modbus Address") address = entry["value"];
  EXPECT_EQ(address, 256) << "address 1, its bytes exchanged";

  // 0x0500 is 1280, far above the Max of 247 if taken as it stands. With the bytes exchanged it is
  // 0x0005, so the check has to convert before it compares. The read that follows still asks slave
  // 12: writing this parameter must not move the simulated sensor to another address.
  sensor.editBackup("Modbus Address", 0x0500);  // address 5
  const RunResult fine = sensor.fromBackup({"restore", "--yes"});
  EXPECT_EQ(fine.exitCode, 0) << fine.err;
  // Shown as the sensor means it: address 5.
  EXPECT_TRUE(has(sensor.read("Modbus Address"), "= 5\n"));

  sensor.editBackup("Modbus Address", 248);  // bytes 00 F8: address 63488
  const RunResult refused = sensor.fromBackup({"restore", "--yes"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(has(refused.err, "above the description's Max 247")) << refused.err;
}

TEST(WriteChecks, TheWriteIsReadBackAndAValueThatDidNotTakeIsReported) {
  Sensor stubborn(kNpx, 3, {"--ignore-writes", "Density Offset"});
  Sensor sensor;
  struct Case {
    Sensor* sensor;
    const char* id;
    const char* value;
    int exitCode;
    const char* expected;
  };
  // The exit code tells two outcomes apart: 2 when the value was refused before writing, 1 when it
  // was written but the register holds something else. 1e-50 is below the smallest 32-bit float
  // and becomes 0. 0.1 has no exact 32-bit form either and reads back as about 0.100000001, yet
  // this has to count as written.
  const Case cases[] = {
      {&stubborn, "Density Offset", "2.5", 1,
       "The value did not take: \"Density Offset\" holds 1.5 after writing 2.5 (the sensor "
       "ignored or changed it"},
      {&sensor, "Density Offset", "1e-50", 1,
       "holds 0 after writing 1e-50 (a 32-bit float holds no value close to it)"},
      {&sensor, "Density Offset", "0.1", 0, "Density Offset = 0.1 written"},
      {&sensor, "Gas3 Name", "Argon", 0, "Gas3 Name = \"Argon\" written"},
      {&sensor, "Selected Mixture", "-5", 2, "outside 0 to 65535"},
      {&sensor, "Selected Mixture", "20", 2, "above the description's Max 19"},
      {&sensor, "Density Offset", "nan", 2, "NaN and infinities lie outside"},
  };
  // The cases share two simulators and run in order, so a value written by one is still there for
  // the next.
  for (const Case& c : cases) {
    const RunResult run = c.sensor->kvs({"write", c.id, c.value});
    EXPECT_EQ(run.exitCode, c.exitCode) << c.id << " " << c.value << ": " << run.err;
    EXPECT_TRUE(has(run.out + run.err, c.expected)) << run.out << run.err;
  }
}

TEST(WriteChecks, ALengthNoCountComesFromIsRefused) {
  TempDir dir;
  const fs::path dd = dir / "Engine.NPX-K4_V15.00.00.xml";
  // A description with a single text parameter, used by both the simulator and the scanner. Its
  // Length is a valid number but fits no integer type, and in C++ converting such a double to an
  // integer is undefined, so it has to be refused before that.
  std::ofstream(dd) << R"(<?xml version="1.0" encoding="utf-8"?>
<DDEngine>
  <DDEngineParameter Name="tag" Type="string">
    <Properties Length="1e300" WriteLevel="true"/>
    <ModbusOptions Address="400" ZandelName="Tag"/>
  </DDEngineParameter>
</DDEngine>
)";
  Sim sim(simArgs(dd.string(), 3));
  const RunResult run = runScan(withLink({"write", "Tag", "abc"}, sim, dd.string(), 3));
  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_TRUE(has(run.err, "the description's Length \"1e300\" gives no register count"))
      << run.err;
}

// ---- access codes
// --------------------------------------------------------------------------------

TEST(AccessCodes, NeverShownStoredOrRestored) {
  struct Family {
    std::string dd;
    std::string id;
  };
  // The two families name the parameter differently, and each must be recognised by its own
  // description.
  for (const Family& family :
       {Family{kNpx, "Access Code"}, Family{kRta, "MB_CFG_ENTERACCESSCODE"}}) {
    Sensor sensor(family.dd);
    const RunResult written = sensor.kvs({"write", family.id, "73519"});
    EXPECT_EQ(written.exitCode, 0) << written.err;
    const RunResult read = sensor.kvs({"read", family.id});
    const RunResult readJson = sensor.kvs({"read", "--json", family.id});
    EXPECT_TRUE(has(read.out, "(not shown")) << read.out;
    EXPECT_EQ(json::parse(readJson.out)[family.id], nullptr);

    sensor.backUp();
    EXPECT_FALSE(has(readFile(sensor.file()), "73519"));
    EXPECT_EQ(fs::status(sensor.file()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);

    // A different code after the backup: a review that compared codes would now list a difference
    // and show one of them.
    sensor.write(family.id, "11111");
    const RunResult review = sensor.fromBackup({"review"});
    const RunResult dryRun = sensor.fromBackup({"restore", "--dry-run"});
    // A file of the previous version holds the code: it is dropped on reading all the same.
    json old = sensor.backupJson();
    // Turns the new backup into one as version 1 wrote it: the mark is gone and the code stands in
    // the file as a plain integer.
    old["version"] = 1;
    for (json& entry : old["parameters"]) {
      if (entry["id"] != family.id) continue;
      entry.erase("withheld");
      entry["kind"] = "integer";
      entry["value"] = 73519;
    }
    sensor.saveBackupJson(old);
    const RunResult oldReview = sensor.fromBackup({"review"});
    const RunResult oldRestore = sensor.fromBackup({"restore", "--yes"});
    // Neither code may appear in the output of any of these runs, whether on stdout or in an
    // error. The parameter must not be listed as changed either, since that alone would tell that
    // the code differs.
    for (const RunResult* run :
         {&written, &read, &readJson, &review, &dryRun, &oldReview, &oldRestore}) {
      const std::string all = run->out + run->err;
      EXPECT_FALSE(has(all, "73519") || has(all, "11111")) << all;
      EXPECT_FALSE(has(all, family.id + ":") || has(all, "Value from " + family.id)) << all;
    }
    EXPECT_EQ(oldRestore.exitCode, 0) << oldRestore.err;
    // The file says 73519 and the sensor was last given 11111, so a restore that looked at the
    // code would have something to write.
    EXPECT_TRUE(has(oldRestore.out, "Nothing to restore")) << oldRestore.out;
  }
}

// ---- backup files as input
// ------------------------------------------------------------------------

TEST(BackupIn, WhatIsNoBackupFileIsRefusedAtOnce) {
  Sensor sensor;
  sensor.backUp();
  const fs::path fifo = sensor.dir() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path large = sensor.dir() / "large.json";
  std::ofstream(large).close();
  // 16 << 20 is 16777216 bytes, exactly 16 MiB; one more byte crosses the limit. The size is
  // spelled out here because the program is tested from outside.
  fs::resize_file(large, (std::size_t{16} << 20) + 1);
  const fs::path broken = sensor.dir() / "broken.json";
  // The first 300 characters of a good backup: it starts correctly and breaks off in the middle.
  std::ofstream(broken) << readFile(sensor.file()).substr(0, 300);

  json link = sensor.backupJson();
  // Writes a copy of the good backup with one link setting replaced, in a file named after that
  // setting. All the files are written while the table below is built, before the first run, so
  // two rows for the same setting would share one file and the later would overwrite the earlier.
  const auto withSetting = [&](const char* name, const json& value) {
    const fs::path file = sensor.dir() / (std::string(name) + ".json");
    json edited = link;
    edited["link"][name] = value;
    std::ofstream(file) << edited.dump();
    return file;
  };
  struct Case {
    fs::path file;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {fifo, {"is a FIFO (named pipe), not a backup file"}},  // without waiting for a writer
      {large, {"larger than 16 MiB"}},
      {broken, {"is not usable: not valid JSON (parse error at line"}},
      {withSetting("address", 4294967316), {"\"address\" 4294967316 is not a slave address"}},
      {withSetting("baudrate", 20.7), {"\"baudrate\" is 20.7, not a whole number"}},
      {withSetting("timeout_ms", 1e300), {"\"timeout_ms\" is 1e+300, not a whole number"}},
      {withSetting("parity", "X"), {"\"parity\" \"X\" is not E, N or O"}},
  };
  for (const Case& c : cases) {
    // Both commands read the file, so both have to refuse it. The restore is a dry run, so that a
    // file accepted by mistake writes nothing to the sensor.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"review"}, std::vector<std::string>{"restore", "--dry-run"}}) {
      std::vector<std::string> args = command;
      args.insert(args.end(), {"--backup", c.file.string()});
      const RunResult run = runScan(args);
      EXPECT_EQ(run.exitCode, 1) << command[0] << " " << c.file << ": " << run.err;
      for (const std::string& part : c.expected) EXPECT_TRUE(has(run.err, part)) << run.err;
      EXPECT_FALSE(has(run.err, "json.exception")) << run.err;
    }
  }
}

// ---- messages
// -------------------------------------------------------------------------------------

TEST(Messages, AFailedBackupNeverSaysItSucceededAndNamesTheCause) {
  // The sensor answers the first five requests and then falls silent, so the backup fails when
  // part of it has been read.
  Sensor vanishing(kNpx, 3, {"--vanish-after", "5"});
  const RunResult run = vanishing.kvs({"backup", "--verbose", "--out", vanishing.file().string()});
  EXPECT_EQ(run.exitCode, 1);
  // The progress and the failure go to stderr. A script that reads stdout must get nothing from a
  // failed backup.
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(has(run.err, "Creating a Backup of the sensor, please wait")) << run.err;
  EXPECT_TRUE(has(run.err, "Backup failed\n")) << run.err;
  EXPECT_FALSE(has(run.err, "Backup successfully created")) << run.err;
  // The pattern starts at " of" because the number before it depends on how many parameters the
  // five answered requests covered.
  EXPECT_TRUE(
      has(run.err, " of 499 parameters: No answer from slave 12 on " + vanishing.sim().port()))
      << run.err;
  EXPECT_TRUE(has(run.err, "check the cable")) << run.err;
  EXPECT_TRUE(has(run.err, vanishing.file().string() + " was not written.")) << run.err;
  // Not even an empty or partial file may be left, since it could later be taken for a backup.
  EXPECT_FALSE(fs::exists(vanishing.file()));
}

}  // namespace
}  // namespace CliTest
