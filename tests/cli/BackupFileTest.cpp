// Backup files in and out: every byte of a value kept, version 1 files still read, damaged files
// and unusable link settings refused with a sentence, input that is no regular file refused
// without waiting on it, and output written only to regular files or new names.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "Programs.h"
#include "session/BackupFile.h"
#include "session/JsonConvert.h"

namespace CliTest {
namespace {

using Work::Backup;
using Work::BackupEntry;
using Work::BackupFormatError;
using Work::BackupTarget;
using Modbus::Registers;
using Modbus::RegisterValue;
using nlohmann::json;
namespace fs = std::filesystem;

bool sameBits(const RegisterValue& a, const RegisterValue& b) {
  if (a.index() != b.index()) return false;
  // Both indexes are equal by now, so std::get on b cannot throw here.
  if (const double* x = std::get_if<double>(&a))
    return std::bit_cast<std::uint64_t>(*x) == std::bit_cast<std::uint64_t>(std::get<double>(b));
  return a == b;
}

// Builds 14 entries: P0 to P11 from the values below, then a withheld one and one without id or
// type. Each value is picked because a careless text conversion would change it.
Backup sampleBackup() {
  Backup backup;
  backup.dd = "/opt/dd/Engine.NPX-K4_V15.00.00.xml";
  backup.link.comport = "/dev/ttyUSB0";
  backup.link.MBadress = 12;
  backup.link.baudrate = 115200;
  backup.link.parity = "O";
  backup.link.stopbits = 2;
  backup.link.byteorder = 1;
  // In seconds here, in the file as whole milliseconds under timeout_ms, so 0.75 is 750 there.
  backup.link.MBTimeout = 0.75;
  // The literals are split after \xb0 because a hex escape swallows every hex digit that follows,
  // and C is one. The explicit length 5 keeps the NUL, where the plain constructor would stop.
  // 998.2000122070312 is 998.2 after rounding to a 32-bit float; the two integers are the largest
  // unsigned and the smallest signed 32-bit value.
  const RegisterValue values[] = {
      std::string("Temp \xb0"
                  "C"),                        // Latin-1 degree sign: not UTF-8
      std::string("\xff\xfe\x00 x", 5),        // bytes of no character set, a NUL among them
      std::string("A\x1b[31mRED\nfake line"),  // valid UTF-8 with control characters
      std::string("Grad \xc2\xb0"
                  "C  "),          // valid UTF-8
      std::string("Temp \\xb0C"),  // the escaped form itself, as a real text
      -0.0,
      std::numeric_limits<double>::quiet_NaN(),
      -std::numeric_limits<double>::infinity(),
      998.2000122070312,
      std::int64_t{4294967295},
      std::int64_t{-2147483648},
      Registers{0, 1, 65535},
  };
  // The id is formed before the entry is added, so the numbering starts at P0.
  for (const RegisterValue& value : values)
    backup.parameters.push_back({"P" + std::to_string(backup.parameters.size()), "x", value});
  // The last field marks the entry as withheld. Its value is not compared after reading, since the
  // file carries none for such an entry.
  backup.parameters.push_back({"Access Code", "uint32", std::int64_t{0}, true});
  // Neither id nor type: both must come back as nullopt, which differs from an empty text.
  backup.parameters.push_back({std::nullopt, std::nullopt, std::int64_t{3}});
  return backup;
}

// Checks the written text first and then what parseBackup makes of it, so an error made the same
// way in writing and reading still shows up in the text.
TEST(BackupFormat, EveryByteOfEveryValueComesBack) {
  const Backup original = sampleBackup();
  const std::string text = Work::backupText(original);
  // The JSON parser rejects bytes that are not UTF-8, so a raw 0xb0 or 0xff in the text would fail
  // here.
  EXPECT_TRUE(json::accept(text)) << "valid JSON (UTF-8 throughout)";
  // The two backslashes are JSON's spelling of one. The sample that really contains \xb0 as four
  // characters can match this too, so it is the bytes checked next that tell the two texts apart.
  EXPECT_NE(text.find(R"("value": "Temp \\xb0C")"), std::string::npos) << "escaped for people";
  // 54 65 6d 70 20 is "Temp ", b0 the single Latin-1 byte and 43 the C.
  EXPECT_NE(text.find(R"("bytes": "54656d7020b043")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("withheld": true)"), std::string::npos);

  const Backup back = Work::parseBackup(text);
  EXPECT_EQ(back.dd, original.dd);
  EXPECT_EQ(back.link.comport, "/dev/ttyUSB0");
  EXPECT_EQ(back.link.MBadress, 12);
  EXPECT_EQ(back.link.baudrate, 115200);
  EXPECT_EQ(back.link.parity, "O");
  EXPECT_EQ(back.link.stopbits, Modbus::StopBitsValue(2));
  EXPECT_EQ(back.link.byteorder, Modbus::ByteOrderValue(1));
  EXPECT_DOUBLE_EQ(back.link.MBTimeout, 0.75);
  // Has to be an ASSERT: with fewer entries read back, the loop below would index past the end.
  ASSERT_EQ(back.parameters.size(), original.parameters.size());
  for (std::size_t i = 0; i < back.parameters.size(); ++i) {
    const BackupEntry& a = original.parameters[i];
    const BackupEntry& b = back.parameters[i];
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.withheld, b.withheld) << i;
    if (!a.withheld) {
      // EXPECT_EQ would report the NaN entry as changed and let a lost minus sign on zero pass.
      EXPECT_TRUE(sameBits(a.value, b.value)) << i << " " << Modbus::toText(a.value);
    }
  }
}

// What the previous version wrote is still read.
TEST(BackupFormat, VersionOneFilesAreStillRead) {
  // Version 1 entries carry neither "bytes" nor "withheld". The access code therefore stands here
  // as an ordinary integer and has to be read as one, and a NaN is written as text under kind
  // "float".
  const std::string v1 = R"({
    "format": "kvs-scan backup", "version": 1, "dd": "/dd/Engine.RTA05_V2.03.00.xml",
    "link": {"port": "/dev/ttyUSB0", "address": 17, "baudrate": 115200, "parity": "N",
             "stopbits": 2, "byteorder": 3, "timeout_ms": 300},
    "parameters": [
      {"id": "MB_INFO_SERIALNUMBER", "type": "string", "kind": "string", "value": "S 1234"},
      {"id": "MB_CFG_ENTERACCESSCODE", "type": "uint32", "kind": "integer", "value": 73519},
      {"id": "MB_NATT_FLOAT0", "type": "float", "kind": "float", "value": "NaN"},
      {"id": null, "type": null, "kind": "registers", "value": [1, 2]}]})";
  const Backup backup = Work::parseBackup(v1);
  EXPECT_EQ(backup.link.MBadress, 17);
  EXPECT_EQ(backup.link.baudrate, 115200);
  EXPECT_EQ(backup.link.parity, "N");
  EXPECT_EQ(backup.link.stopbits, Modbus::StopBitsValue(2));
  ASSERT_EQ(backup.parameters.size(), 4u);
  EXPECT_EQ(backup.parameters[0].value, RegisterValue{std::string("S 1234")});
  EXPECT_EQ(backup.parameters[1].value, RegisterValue{std::int64_t{73519}});
  // A NaN equals nothing, so EXPECT_EQ cannot be used. std::get throws if the text "NaN" was kept
  // as a string instead of becoming a double.
  EXPECT_TRUE(std::isnan(std::get<double>(backup.parameters[2].value)));
  EXPECT_EQ(backup.parameters[3].value, RegisterValue(Registers{1, 2}));
}

// Returns a complete version 2 backup in which one link setting is replaced by the given raw JSON.
// Working on the text lets spellings such as 19200.0 or 1e300 reach the parser exactly as written.
// The setting must be one of the seven keys below; for another name the search fails and the
// positions are meaningless.
std::string withLink(const std::string& setting, const std::string& value) {
  json link{{"port", "/dev/ttyUSB0"}, {"address", 12},  {"baudrate", 19200}, {"parity", "E"},
            {"stopbits", 1},          {"byteorder", 1}, {"timeout_ms", 300}};
  std::string text = R"({"format": "kvs-scan backup", "version": 2, "dd": "x.xml", "link": )" +
                     link.dump() + R"(, "parameters": []})";
  const std::string key = "\"" + setting + "\":";
  const auto at = text.find(key) + key.size();
  // The old value runs up to the next comma, or up to the closing brace for timeout_ms, which
  // comes last because the JSON library sorts the keys. For "address" the characters 12 are cut
  // out. None of the seven default values contains a comma or brace itself.
  const auto end = text.find_first_of(",}", at);
  return text.replace(at, end - at, value);
}

TEST(BackupFormat, LinkSettingsFollowTheOptionsRules) {
  struct Case {
    const char* setting;
    const char* value;
    const char* expected;  // in the message
  };
  // Several rows look valid once squeezed into a smaller type: 4294967316 is 2^32 + 20 and would
  // become slave 20. 18446744073709551615 is 2^64 - 1 and exceeds a signed 64-bit integer;
  // 2147483648 is one more than a signed 32-bit integer holds. 19200.0 is refused although its
  // value is whole, because it is written as a fraction.
  const Case refused[] = {
      {"address", "0", "not a slave address (1 to 247)"},
      {"address", "248", "not a slave address"},
      {"address", "4294967316", "not a slave address"},  // not cut to 20
      {"address", "20.7", "20.7, not a whole number"},   // not cut to 20
      {"address", "18446744073709551615", "far out of range"},
      {"address", "\"12\"", "not a number"},
      {"baudrate", "-5", "not a baud rate"},
      {"baudrate", "12345", "not a baud rate"},
      {"baudrate", "1e300", "not a whole number"},
      {"baudrate", "19200.0", "not a whole number"},
      {"parity", "\"X\"", "\"X\" is not E, N or O"},
      {"parity", "1", "not a text"},
      {"stopbits", "3", "not 1 or 2"},
      {"byteorder", "4", "not a byte order code"},
      {"byteorder", "-1", "not a byte order code"},
      {"timeout_ms", "0", "outside 1 to 60000 milliseconds"},
      {"timeout_ms", "2147483648", "outside 1 to 60000"},
      {"port", "null", "\"port\" is not a text"},
  };
  for (const Case& c : refused) {
    const std::string text = withLink(c.setting, c.value);
    try {
      (void)Work::parseBackup(text);
      // Records the failure without leaving the loop, so a single run lists every row that was
      // wrongly accepted. An exception of another type is not caught and fails the test as well.
      ADD_FAILURE() << c.setting << " " << c.value << " accepted";
    } catch (const BackupFormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos)
          << c.setting << " " << c.value << ": " << e.what();
      // The message must also name the setting, so that a user can find the line to correct.
      EXPECT_NE(std::string(e.what()).find(c.setting), std::string::npos) << e.what();
    }
  }
  // The upper limit itself is allowed, and 60000 ms become 60 s. This also shows that the template
  // is a valid backup, so the rows above are refused for their value alone.
  const Backup fine = Work::parseBackup(withLink("timeout_ms", "60000"));
  EXPECT_DOUBLE_EQ(fine.link.MBTimeout, 60.0);
}

TEST(BackupFormat, DamagedFilesAreRefusedWithASentence) {
  // A valid beginning up to and including the link settings. It ends in a comma, so a case only
  // has to add "parameters" and the closing brace; by itself it is a file cut short.
  const std::string head = R"({"format": "kvs-scan backup", "version": 2, "dd": "x.xml", )"
                           R"("link": {"port": "p", "address": 1, "baudrate": 9600, "parity": )"
                           R"("E", "stopbits": 1, "byteorder": 0, "timeout_ms": 300}, )";
  const auto entries = [&](const std::string& items) {
    return head + R"("parameters": [)" + items + "]}";
  };
  struct Case {
    std::string text;
    const char* expected;
  };
  // The cases go from the outside in: JSON syntax, format and version, the list, then single
  // entries. The 100000 nested brackets are well-formed JSON and are refused for their depth
  // alone. In the "disagree" row the bytes 61 63 spell "ac" while the value says "ab". Parameters
  // are counted from 1 in the messages.
  const Case cases[] = {
      {"", "not valid JSON"},
      {"{\"format\": \"kvs-scan backup\", \x01}", "not valid JSON"},
      {head, "not valid JSON"},  // cut short
      {"[1, 2]", "not a backup file"},
      {R"({"format": "something else", "version": 2})", "not a backup file"},
      {R"({"format": "kvs-scan backup", "version": 3})", "versions 1 to 2"},
      {R"({"format": "kvs-scan backup", "version": "2"})", "versions 1 to 2"},
      {std::string(100000, '[') + std::string(100000, ']'), "nested deeper"},
      {head + R"("parameters": {}})", "\"parameters\" is not a list"},
      {head + R"("parameters": [1]})", "parameter 1 is not an object"},
      {entries(R"({"id": 5, "type": null, "kind": "integer", "value": 1})"), "\"id\""},
      {entries(R"({"id": "a", "type": "x", "kind": "integer", "value": 1.5})"),
       "not a whole number"},
      {entries(R"({"id": "a", "type": "x", "kind": "integer", "value": 18446744073709551615})"),
       "out of range"},
      {entries(R"({"id": "a", "type": "x", "kind": "registers", "value": 5})"), "not a list"},
      {entries(R"({"id": "a", "type": "x", "kind": "registers", "value": [70000]})"), "0 to 65535"},
      {entries(R"({"id": "a", "type": "x", "kind": "string", "value": 5})"), "not a text"},
      {entries(R"({"id": "a", "type": "x", "kind": "string", "value": "ab", "bytes": "6163"})"),
       "disagree"},
      {entries(R"({"id": "a", "type": "x", "kind": "string", "value": "a", "bytes": "6"})"),
       "odd number"},
      {entries(R"({"id": "a", "type": "x", "kind": "string", "value": "?", "bytes": "zz"})"),
       "no hex digit"},
      {entries(R"({"id": "a", "type": "x", "kind": 7, "value": 1})"), "\"kind\" is not a text"},
      {entries(R"({"id": "a", "type": "x", "kind": "colour", "value": 1})"), "unknown value kind"},
      {entries(R"({"id": "a", "type": "x", "withheld": false})"), "\"withheld\" is not true"},
      {entries(R"({"id": "a", "type": "x"})"), "lacks \"kind\" or \"value\""},
  };
  for (const Case& c : cases) {
    try {
      (void)Work::parseBackup(c.text);
      // Texts over 200 characters are shown by their last 120 only, which keeps the 200000
      // brackets out of the test log and still shows the entry that was accepted.
      ADD_FAILURE() << c.text.substr(c.text.size() > 200 ? c.text.size() - 120 : 0) << " accepted";
    } catch (const BackupFormatError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.expected), std::string::npos) << message;
      // The JSON library starts its own exception texts with this marker; finding it means that
      // one was passed on unchanged.
      EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
      EXPECT_EQ(message.find('\x01'), std::string::npos) << "control characters escaped";
    }
  }
}

// ---- files in ----------------------------------------------------------------------------------

std::string loadFailure(const fs::path& file) {
  // Turns the outcome into a text, so that the caller can handle all cases alike. "(accepted)"
  // contains none of the expected parts, so a file loaded by mistake fails the comparison.
  try {
    (void)Work::loadBackupFile(file);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(BackupFileIn, OnlyRegularFilesOfABackupsSize) {
  TempDir dir;
  const fs::path good = dir / "good.json";
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before it is loaded.
  std::ofstream(good) << Work::backupText(sampleBackup());
  EXPECT_EQ(Work::loadBackupFile(good).parameters.size(), sampleBackup().parameters.size());
  // A symbolic link is judged by what it points to, so one to a regular file is fine.
  fs::create_symlink(good, dir / "link.json");
  EXPECT_EQ(Work::loadBackupFile(dir / "link.json").dd, sampleBackup().dd);

  const fs::path fifo = dir / "fifo";
  // Nobody opens this pipe for writing, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path large = dir / "large.json";
  std::ofstream(large).close();
  // One byte above the limit. Resizing extends the empty file without any content being written.
  fs::resize_file(large, Work::kMaxBackupFileBytes + 1);
  const fs::path broken = dir / "broken.json";
  std::ofstream(broken) << "{\"format\": \"kvs-scan backup\", \"version\": 2, \"dd\": 1";

  struct Case {
    fs::path file;
    std::vector<const char*> expected;
  };
  const Case cases[] = {
      {fifo, {"is a FIFO (named pipe), not a backup file", "kvs-scan backup"}},  // and it did not block
      {"/dev/null", {"is a character device"}},
      {dir.path(), {"is a folder"}},
      {large, {"larger than 16 MiB"}},
      {dir / "missing.json", {"Cannot read the backup file", "No such file"}},
      {broken, {"broken.json is not usable: not valid JSON"}},
  };
  for (const Case& c : cases) {
    const std::string message = loadFailure(c.file);
    for (const char* part : c.expected)
      EXPECT_NE(message.find(part), std::string::npos) << c.file << ": " << message;
  }
}

// ---- files out ---------------------------------------------------------------------------------

mode_t modeOf(const fs::path& file) {
  // Zero-initialised, so a failed stat yields mode 0, which cannot pass for 0600. The mask drops
  // the file type and keeps the permission, set-id and sticky bits.
  struct stat status {};
  EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
  return status.st_mode & 07777;
}

TEST(BackupFileOut, RegularFilesAndNewNamesPrivateToTheOwner) {
  TempDir dir;
  const fs::path fresh = dir / "fresh.json";
  Work::writeFileAtomically(fresh, "one\n");
  EXPECT_EQ(readFile(fresh), "one\n");
  EXPECT_EQ(modeOf(fresh), 0600u);

  const fs::path earlier = dir / "earlier.json";
  std::ofstream(earlier) << "earlier";
  // Set explicitly, so that the starting mode does not depend on the umask of whoever runs the
  // tests.
  fs::permissions(earlier, fs::perms(0644));
  Work::writeFileAtomically(earlier, "two\n");
  EXPECT_EQ(readFile(earlier), "two\n");
  // Overwriting narrows the mode from 0644 to 0600; the earlier file's permissions are not carried
  // over.
  EXPECT_EQ(modeOf(earlier), 0600u);
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"earlier.json", "fresh.json"}))
      << "no temporary file left";
}

TEST(BackupFileOut, SymbolicLinksAreWrittenThrough) {
  TempDir dir;
  fs::create_directory(dir / "real");
  std::ofstream(dir / "real" / "target.json") << "old";
  fs::create_symlink("real/target.json", dir / "relative.json");  // relative to its folder
  fs::create_symlink(dir / "relative.json", dir / "chain.json");  // a link to a link
  fs::create_symlink("real/new.json", dir / "dangling.json");

  const BackupTarget chain(dir / "chain.json");
  // Both sides are made canonical because the same file can be spelt differently, for example when
  // the temporary folder is itself reached through a link.
  EXPECT_EQ(fs::weakly_canonical(chain.file()), fs::weakly_canonical(dir / "real" / "target.json"));
  chain.write("through\n");
  // Replacing the given name instead of the link's final target would leave a regular file here
  // and the old content in real/target.json.
  EXPECT_TRUE(fs::is_symlink(dir / "chain.json"));
  EXPECT_TRUE(fs::is_symlink(dir / "relative.json"));
  EXPECT_EQ(readFile(dir / "real" / "target.json"), "through\n");

  // The link's target does not exist yet but its folder does, so the file is created there and the
  // link stays.
  Work::writeFileAtomically(dir / "dangling.json", "made\n");
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.json"));
  EXPECT_EQ(readFile(dir / "real" / "new.json"), "made\n");
  EXPECT_EQ(namesIn(dir / "real"), (std::vector<std::string>{"new.json", "target.json"}));

  fs::create_symlink("loop-b", dir / "loop-a");
  fs::create_symlink("loop-a", dir / "loop-b");
  // The links point at each other and never reach a file. The constructor already refuses this,
  // before there is anything to write.
  EXPECT_THROW(BackupTarget(dir / "loop-a"), std::runtime_error);
}

TEST(BackupFileOut, AnythingElseIsRefusedAndLeftAsItWas) {
  TempDir dir;
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, dir / "to-fifo");
  fs::create_symlink("/dev/null", dir / "to-null");
  struct Case {
    fs::path out;
    const char* expected;
  };
  // Root may replace a device node by renaming a file over it, so permissions alone would not
  // protect /dev/null. The /proc row works for root too, because that file system lets nobody
  // create files.
  const Case cases[] = {
      {fifo, "it is a FIFO (named pipe); give the name of a regular file or a new one"},
      {dir / "to-fifo", "it is a FIFO"},
      {"/dev/null", "it is a character device"},  // as root too: it stays a device
      {dir / "to-null", "it is a character device"},
      {dir.path(), "it is a folder"},
      {dir / "no-folder" / "x.json", "does not exist"},
      {"/proc/kvs-backup.json", "is not writable"},
  };
  for (const Case& c : cases) {
    try {
      Work::writeFileAtomically(c.out, "x");
      ADD_FAILURE() << c.out << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
      // The message has to quote the path as the user gave it, also when the obstacle lies behind
      // a link, as with to-fifo.
      EXPECT_NE(std::string(e.what()).find(c.out.string()), std::string::npos) << e.what();
    }
  }
  struct stat status {};
  ASSERT_EQ(::stat("/dev/null", &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
  // lstat looks at the name itself, so a link put in the pipe's place would be noticed.
  ASSERT_EQ(::lstat(fifo.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  // The folder holds just what the test put there: no temporary file, and no-folder was not
  // created.
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"fifo", "to-fifo", "to-null"}));
}

}  // namespace
}  // namespace CliTest
