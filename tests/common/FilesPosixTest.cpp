// The file layer on POSIX systems: regular files only, read within a bound, written atomically
// through symbolic links, or opened afresh; devices, FIFOs and folders refused without waiting on
// them and left as they were.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/Files.h"
#include "tests/support/FolderNames.h"
#include "tests/support/InlineFile.h"

namespace {

namespace fs = std::filesystem;
using Files::ReadError;
using Files::WriteError;
using testsupport::namesIn;

// Follows links, so a link gives the bytes of its target. A file that cannot be opened gives an
// empty string.
std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Follows links to the file itself. The mask 07777 drops the file type and keeps the permission,
// setuid, setgid and sticky bits. If stat fails, the failure is recorded and the zeroed status
// gives mode 0.
mode_t modeOf(const fs::path& file) {
  struct stat status {};
  EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
  return status.st_mode & 07777;
}

// A folder of its own holding "old.txt" (mode 0644, "old"), a FIFO "fifo" and links to both, to
// /dev/null, to a new name in a subfolder, and a loop of two links.
class Folder {
 public:
  Folder() : seed_("old", "old.txt"), path_(fs::path(seed_.path()).parent_path()) {
    // Set explicitly so that the umask has no say. Starting from 0644 makes a later 0600 a visible
    // change.
    fs::permissions(old(), fs::perms(0644));
    // Nothing ever opens the other end, so a plain blocking open of this FIFO would hang the test.
    EXPECT_EQ(::mkfifo((path_ / "fifo").c_str(), 0600), 0);
    fs::create_directory(path_ / "sub");
    fs::create_symlink("old.txt", path_ / "to-old");  // relative to its folder
    // Two steps from the file: to-to-old leads to to-old, which leads to old.txt. This one is
    // absolute and the next one relative, so both ways of resolving are used.
    fs::create_symlink(path_ / "to-old", path_ / "to-to-old");
    fs::create_symlink("fifo", path_ / "to-fifo");
    fs::create_symlink("/dev/null", path_ / "to-null");
    // The folder sub exists but new.txt does not: reading through this link finds nothing, while
    // writing through it can create the file.
    fs::create_symlink("sub/new.txt", path_ / "dangling");
    // Creating a symbolic link does not check its target, so loop-a can name loop-b before that
    // exists.
    fs::create_symlink("loop-b", path_ / "loop-a");
    fs::create_symlink("loop-a", path_ / "loop-b");
  }
  fs::path operator/(const char* name) const { return path_ / name; }
  fs::path old() const { return path_ / "old.txt"; }
  const fs::path& path() const { return path_; }

 private:
  // Must stay declared before path_, because members are initialized in this order and path_ is
  // derived from the path of the seed.
  testsupport::InlineFile seed_;
  fs::path path_;
};

// Kept in sorted order and in step with the constructor of Folder: an entry added there has to be
// added here, or the comparisons of names fail.
const std::vector<std::string> kFolderNames = {"dangling", "fifo",     "loop-a",  "loop-b",
                                               "old.txt",  "sub",      "to-fifo", "to-null",
                                               "to-old",   "to-to-old"};

TEST(FilesRead, RegularFilesWithinTheBoundAnythingElseRefused) {
  const Folder dir;
  // Creates a file of no bytes. With a bound of 0 below it must still be read, giving an empty
  // string and not an error.
  std::ofstream(dir / "empty.txt").close();
  struct Case {
    fs::path file;
    std::uintmax_t maxBytes;
    const char* expected;  // the bytes read, or nullptr where it is refused
    std::optional<ReadError::Problem> problem;
    const char* detail;
  };
  using P = ReadError::Problem;
  // "old" has 3 bytes, so a bound of 3 passes and a bound of 2 is TooLarge. Links are judged by
  // what they lead to, and a missing target is reported like a missing file.
  const Case cases[] = {
      {dir.old(), 3, "old", std::nullopt, ""},  // exactly the bound
      {dir / "to-to-old", 100, "old", std::nullopt, ""},
      {dir / "empty.txt", 0, "", std::nullopt, ""},
      {dir.old(), 2, nullptr, P::TooLarge, ""},
      {dir / "fifo", 100, nullptr, P::NotRegular, "a FIFO (named pipe)"},  // and it did not block
      {dir / "to-fifo", 100, nullptr, P::NotRegular, "a FIFO (named pipe)"},
      {"/dev/null", 100, nullptr, P::NotRegular, "a character device"},
      {dir / "to-null", 100, nullptr, P::NotRegular, "a character device"},
      {dir / "sub", 100, nullptr, P::NotRegular, "a folder"},
      {dir / "missing", 100, nullptr, P::Missing, "No such file or directory"},
      {dir / "dangling", 100, nullptr, P::Missing, "No such file or directory"},
      {dir / "old.txt/x", 100, nullptr, P::Missing, "Not a directory"},
  };
  for (const Case& c : cases) {
    try {
      const Files::ReadFile read = Files::readRegularFile(c.file, c.maxBytes);
      EXPECT_FALSE(c.problem) << c.file << " read";
      // The pointer is null for the refused cases, and comparing a string with a null pointer is
      // undefined.
      if (c.expected) {
        EXPECT_EQ(read.bytes, c.expected) << c.file;
      }
    } catch (const ReadError& e) {
      // Has to stop the test when no refusal was expected, because the next line dereferences the
      // optional.
      ASSERT_TRUE(c.problem) << c.file << ": " << e.what();
      EXPECT_EQ(e.problem(), *c.problem) << c.file << ": " << e.what();
      EXPECT_EQ(e.detail(), c.detail) << c.file;
      // The message must name the path as it was given, even where a link led elsewhere.
      EXPECT_NE(std::string(e.what()).find(c.file.string()), std::string::npos) << e.what();
    }
  }
  // Relies on the mode 0644 set by Folder, which lets others read.
  EXPECT_TRUE(Files::readRegularFile(dir.old(), 10).readableByOthers);
}

TEST(FilesRead, AFileLargerThanItsSizeSaidIsStillBounded) {
  // /proc files say size 0 and hold more: the bound holds on what is read, not on the size.
  EXPECT_THROW((void)Files::readRegularFile("/proc/self/status", 8), ReadError);
  // With a bound of 1048576 the same file is read whole. Getting more than 8 bytes shows that the
  // refusal above came from the bound and not from the file.
  EXPECT_GT(Files::readRegularFile("/proc/self/status", 1 << 20).bytes.size(), 8u);
}

TEST(FilesWriteAtomically, RegularFilesAndNewNamesThroughLinksPrivateToTheOwner) {
  const Folder dir;
  struct Case {
    fs::path given;
    fs::path written;  // the file that holds the new bytes
  };
  // The cases share one folder and run in order: old.txt is replaced directly and then again
  // through to-to-old, so the last write has to win.
  const Case cases[] = {
      {dir / "new.txt", dir / "new.txt"},
      {dir.old(), dir.old()},
      {dir / "to-to-old", dir.old()},  // a link to a link, relative to its folder
      {dir / "dangling", dir / "sub/new.txt"},
  };
  for (const Case& c : cases) {
    // Checked before the write, when some targets do not exist yet; weakly_canonical accepts that.
    // Applying it to both sides also evens out links in the path of the temporary folder itself.
    EXPECT_EQ(fs::weakly_canonical(Files::atomicTarget(c.given)), fs::weakly_canonical(c.written))
        << c.given;
    // The text differs for each case, so bytes left by an earlier one cannot pass for the new
    // ones.
    const std::string bytes = "through " + c.given.filename().string() + "\n";
    Files::writeAtomically(c.given, bytes);
    EXPECT_EQ(contents(c.written), bytes) << c.given;
    // old.txt began as 0644, so this shows that the mode of the replaced file is not carried over.
    EXPECT_EQ(modeOf(c.written), 0600u) << c.given;
  }
  // Moving the temporary file onto the name of the link would turn the link into a regular file;
  // the move has to go to the resolved target.
  for (const char* link : {"to-old", "to-to-old", "dangling"})
    EXPECT_TRUE(fs::is_symlink(dir / link)) << link << " stays a link";
  std::vector<std::string> names = kFolderNames;
  names.push_back("new.txt");
  // Puts new.txt in its place between loop-b and old.txt, as the comparison depends on order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(namesIn(dir.path()), names) << "no temporary file left";
  EXPECT_EQ(namesIn(dir / "sub"), std::vector<std::string>{"new.txt"});
}

TEST(FilesWriteAtomically, AnythingElseIsRefusedBeforeWritingAndLeftAsItWas) {
  const Folder dir;
  using P = WriteError::Problem;
  struct Case {
    fs::path given;
    P problem;
    const char* detail;  // nullptr: any
  };
  // A trailing slash changes the answer: "sub" names a folder and is NotRegular, while "sub/" has
  // no file name and is NoName. The detail for /proc is left open because it depends on the error
  // of the system.
  const Case cases[] = {
      {dir / "fifo", P::NotRegular, "a FIFO (named pipe)"},
      {dir / "to-fifo", P::NotRegular, "a FIFO (named pipe)"},
      {"/dev/null", P::NotRegular, "a character device"},  // as root too: it stays a device
      {dir / "to-null", P::NotRegular, "a character device"},
      {dir / "sub", P::NotRegular, "a folder"},
      {dir / "sub/", P::NoName, ""},
      {"", P::NoName, ""},
      {dir / "loop-a", P::BadLink, "too many symbolic links"},
      {dir / "missing/x.txt", P::NoFolder, ""},
      {"/proc/kvs-files-test.txt", P::NotWritable, nullptr},
  };
  for (const Case& c : cases) {
    // Asks for the target alone first, then tries the write; both must refuse with the same
    // problem and detail.
    for (const bool write : {false, true}) {
      try {
        if (write)
          Files::writeAtomically(c.given, "x");
        else
          (void)Files::atomicTarget(c.given);
        // Reached only when nothing was thrown. It records the failure and lets the other cases
        // run.
        ADD_FAILURE() << c.given << " accepted";
      } catch (const WriteError& e) {
        EXPECT_EQ(e.problem(), c.problem) << c.given << ": " << e.what();
        if (c.detail) {
          EXPECT_EQ(e.detail(), c.detail) << c.given << ": " << e.what();
        }
      }
    }
  }
  // Moving a file over the device or the FIFO would have left a regular file there, so the types
  // are read again. lstat looks at the entry itself and not through a link.
  struct stat status {};
  ASSERT_EQ(::stat("/dev/null", &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
  ASSERT_EQ(::lstat((dir / "fifo").c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_EQ(contents(dir.old()), "old");
  EXPECT_EQ(namesIn(dir.path()), kFolderNames);
  EXPECT_TRUE(namesIn(dir / "sub").empty());
}

TEST(FilesFreshFile, CreatesOrEmptiesRegularFilesOnlyPrivateToTheOwner) {
  const Folder dir;
  struct Case {
    fs::path given;
    // An empty path marks a refusal, and the handler below tells expected exceptions from
    // unexpected ones by it.
    fs::path written;  // empty: refused
    const char* detail;
  };
  const Case cases[] = {
      {dir / "new.txt", dir / "new.txt", ""},
      {dir / "to-to-old", dir.old(), ""},
      {dir / "dangling", dir / "sub/new.txt", ""},
      {dir / "fifo", {}, "a FIFO (named pipe)"},  // and it did not block
      {dir / "to-fifo", {}, "a FIFO (named pipe)"},
      {"/dev/null", {}, "a character device"},
      {dir / "to-null", {}, "a character device"},
      {dir / "sub", {}, "a folder"},
  };
  for (const Case& c : cases) {
    try {
      {
        // The inner block closes the file before its contents are read back.
        Files::FreshFile file(c.given);
        // The result converts to true on failure. The empty write in between must succeed and add
        // nothing, giving "one two\n" in the end.
        EXPECT_FALSE(file.write("one "));
        EXPECT_FALSE(file.write(""));
        EXPECT_FALSE(file.write("two\n"));
      }
      // Stops here if a refused case was accepted, since there is no written path to look at.
      ASSERT_FALSE(c.written.empty()) << c.given << " accepted";
      EXPECT_EQ(contents(c.written), "one two\n") << c.given;
      // For to-to-old the file existed with mode 0644, so opening it afresh has to tighten the
      // mode as well as empty it.
      EXPECT_EQ(modeOf(c.written), 0600u) << c.given;
    } catch (const WriteError& e) {
      EXPECT_TRUE(c.written.empty()) << c.given << ": " << e.what();
      EXPECT_EQ(e.problem(), WriteError::Problem::NotRegular) << c.given << ": " << e.what();
      EXPECT_EQ(e.detail(), c.detail) << c.given;
    }
  }
  EXPECT_TRUE(fs::is_symlink(dir / "to-to-old"));
  try {
    // Braces are needed: with parentheses around fs::path() this line would declare a function and
    // construct nothing.
    Files::FreshFile none{fs::path()};
    ADD_FAILURE() << "no name accepted";
  } catch (const WriteError& e) {
    EXPECT_EQ(e.problem(), WriteError::Problem::NoName) << e.what();
  }
}

}  // namespace
