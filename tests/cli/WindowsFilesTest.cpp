// The Windows side of kvs-scan's files and port claims, run under wine by scripts/windows/test:
// backup files written through a temporary file moved over the target, devices and folders
// refused by name or type, names outside the ANSI code page, trace files, and the port claim.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "session/BackupFile.h"
#include "session/PortClaim.h"
#include "session/TraceFile.h"
#include "common/SystemText.h"

namespace {

namespace fs = std::filesystem;
using SystemText::pathFromUtf8;

// A folder of its own, named with letters outside every ANSI code page.
class Folder {
 public:
  // The number from 0 to 999999 keeps the folders of separate runs apart in the shared temporary
  // directory.
  Folder() {
    std::random_device random;
    path_ = fs::temp_directory_path() /
            pathFromUtf8("kvs-Prüfung-€-" + std::to_string(random() % 1000000));
    fs::create_directories(path_);
  }
  ~Folder() {
    // With an error code, remove_all reports trouble instead of throwing, which a destructor must
    // not do. If a file inside is still held open, the folder simply stays behind.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // Two copies would share one path, and the first to be destroyed would delete the folder under
  // the other.
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  fs::path operator/(const std::string& utf8) const { return path_ / pathFromUtf8(utf8); }
  const fs::path& path() const { return path_; }

  // The names come back as UTF-8 in the order the directory gives them, which is unspecified. The
  // tests therefore compare against lists of one name.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(path_))
      found.push_back(SystemText::utf8FromPath(entry.path().filename()));
    return found;
  }

 private:
  fs::path path_;
};

// Read in binary, so that line ends are compared as they stand on disk. A file that cannot be
// opened gives an empty string.
std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the action and gives the text of its exception. When nothing is thrown, the fixed text
// makes the searches that follow fail with a readable message. Something thrown that is not a
// std::exception passes through to the test framework.
std::string failure(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

// 998.25 has an exact binary form, so the test can compare it with EXPECT_EQ after its trip
// through the file's text.
Work::Backup smallBackup() {
  Work::Backup backup;
  backup.dd = "C:\\DDs\\Engine.NPX-K4_V15.00.00.xml";
  backup.link.comport = "COM12";
  backup.link.MBadress = 7;
  backup.link.stopbits = 2;
  backup.link.byteorder = 1;
  backup.parameters.push_back({"Serial Number", "string", std::string("VK-S 1")});
  backup.parameters.push_back({"Density", "float", 998.25});
  return backup;
}

TEST(WindowsBackupFile, WritesNewFilesAndReplacesOldOnesLeavingNothingElse) {
  const Folder folder;
  const fs::path file = folder / "Sicherung-ä.json";
  // This target is made while the file does not exist yet, the one further down when it does, so
  // creating and replacing are both covered.
  Work::BackupTarget target(file);
  target.write("first\n");
  EXPECT_EQ(contents(file), "first\n");
  Work::BackupTarget(file).write(Work::backupText(smallBackup()));
  const Work::Backup back = Work::loadBackupFile(file);
  EXPECT_EQ(back.link.comport, "COM12");
  ASSERT_EQ(back.parameters.size(), 2u);
  EXPECT_EQ(std::get<double>(back.parameters[1].value), 998.25);
  // No temporary file is left beside it.
  EXPECT_EQ(folder.names(), std::vector<std::string>{"Sicherung-ä.json"});
}

// Constructing the target must be enough to be refused: write is never called here. The reserved
// device names count with an extension, in lower case and inside an ordinary folder.
TEST(WindowsBackupFile, RefusesDevicesFoldersAndMissingFolders) {
  const Folder folder;
  fs::create_directory(folder / "sub");
  struct Case {
    fs::path out;
    const char* expected;
  };
  const Case cases[] = {
      {L"NUL", "it is a device"},
      {folder / "COM3.json", "it is a device"},
      {folder / "con", "it is a device"},
      {L"\\\\.\\pipe\\kvs-scan-test", "it is a device"},
      {folder / "sub", "it is a folder"},
      {folder / "missing" / "x.json", "does not exist"},
      {fs::path(), "give the name of a file"},
  };
  for (const Case& c : cases) {
    const std::string message = failure([&] { Work::BackupTarget target(c.out); });
    // The message has to hold both the general opening and the cause that belongs to the case.
    EXPECT_NE(message.find("Cannot write the backup to"), std::string::npos) << message;
    EXPECT_NE(message.find(c.expected), std::string::npos)
        << SystemText::utf8FromPath(c.out) << ": " << message;
  }
  EXPECT_EQ(folder.names(), std::vector<std::string>{"sub"}) << "nothing created on the way";
}

TEST(WindowsBackupFile, AFileOpenElsewhereStaysAsItWasAndTheCauseIsNamed) {
  const Folder folder;
  const fs::path file = folder / "open.json";
  // The unnamed stream closes at the end of this statement, so the test itself holds no handle on
  // the file when the target is made.
  std::ofstream(file) << "old";
  // Made before the handle below is opened, so that the failure comes from write and not from the
  // constructor's checks.
  const Work::BackupTarget target(file);
  // Open as an editor keeps a file open: others may read it, but not replace it.
  const HANDLE open = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(open, INVALID_HANDLE_VALUE);
  // The open handle shares reading but neither writing nor deletion, so Windows refuses to move
  // another file over this one.
  const std::string message = failure([&] { target.write("new"); });
  ::CloseHandle(open);
  EXPECT_NE(message.find("Cannot replace"), std::string::npos) << message;
  EXPECT_NE(message.find("another program"), std::string::npos) << message;
  EXPECT_EQ(contents(file), "old");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"open.json"}) << "the temporary is removed";
}

// Each case must be refused with its own cause, and loadBackupFile must throw rather than return
// an empty backup.
TEST(WindowsBackupFile, ReadsOnlyDiskFilesOfABackupsSize) {
  const Folder folder;
  fs::create_directory(folder / "sub");
  const fs::path large = folder / "large.json";
  {
    std::ofstream out(large, std::ios::binary);
    // One byte above the limit, the smallest size that must be refused. The block closes the
    // stream, so the full size is on disk before the file is loaded.
    out << std::string(Work::kMaxBackupFileBytes + 1, ' ');
  }
  struct Case {
    fs::path file;
    const char* expected;
  };
  const Case cases[] = {
      {L"NUL", "is a device"},
      {folder / "COM5.json", "is a device"},
      {folder / "sub", "is a folder"},
      {large, "larger than 16 MiB"},
      {folder / "missing.json", "Cannot read the backup file"},
  };
  for (const Case& c : cases) {
    const std::string message = failure([&] { (void)Work::loadBackupFile(c.file); });
    EXPECT_NE(message.find(c.expected), std::string::npos)
        << SystemText::utf8FromPath(c.file) << ": " << message;
  }
}

TEST(WindowsTraceFile, EmptiesAnOldFileAndRefusesDevicesAndFolders) {
  const Folder folder;
  const fs::path file = folder / "Spur-ö.txt";
  std::ofstream(file) << "an old trace";
  {
    // The trace lives in a block of its own, so it is destroyed before the file is read back.
    Work::TraceFile trace(file);
    Modbus::TraceEvent event;
    event.kind = Modbus::TraceEvent::Kind::Timeout;
    event.port = "COM12";
    trace.sink()(event);
    // The message after << is evaluated when the expectation fails, which is when failure() holds
    // a text to dereference.
    EXPECT_FALSE(trace.failure()) << *trace.failure();
  }
  const std::string written = contents(file);
  EXPECT_EQ(written.find("an old trace"), std::string::npos) << written;
  EXPECT_NE(written.find("COM12"), std::string::npos) << written;

  fs::create_directory(folder / "sub");
  for (const fs::path& refused : {fs::path(L"NUL"), folder / "COM4.txt", folder / "sub"}) {
    const std::string message = failure([&] { Work::TraceFile trace(refused); });
    EXPECT_NE(message.find("not a regular file"), std::string::npos) << message;
  }
}

// The mutex is created directly through Windows, standing in for a second process. The four
// spellings must lead to the same claim and to a message with the plain name COM7.
TEST(WindowsPortClaim, AClaimHeldElsewhereMakesThePortBusyWhateverItsSpelling) {
  // Another kvs-scan holds COM7: its named mutex exists.
  HANDLE other = ::CreateMutexW(nullptr, FALSE, L"Global\\kvs-scan-port-COM7");
  // Where the name cannot be created in the Global namespace, the one of the session is used
  // instead.
  if (other == nullptr) other = ::CreateMutexW(nullptr, FALSE, L"Local\\kvs-scan-port-COM7");
  ASSERT_NE(other, nullptr);
  for (const char* spelling : {"COM7", "com7", "\\\\.\\COM7", "COM7:"}) {
    const auto problem = Work::claimPort(spelling);
    // An assertion, since the next line dereferences the result.
    ASSERT_TRUE(problem.has_value()) << spelling;
    EXPECT_EQ(*problem, "Port COM7 is busy (another program uses it)") << spelling;
  }
  ::CloseHandle(other);

  // Claimed here, the port stays this process's: claiming again succeeds.
  EXPECT_FALSE(Work::claimPort("COM8").has_value());
  EXPECT_FALSE(Work::claimPort("COM8").has_value());
}

}  // namespace
