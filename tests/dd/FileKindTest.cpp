// Only regular files are read as descriptions: a FIFO, a device or a folder is refused at once,
// with a message that names what the path is and what to give instead; size stays bounded.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "dd/XMLReadDD.h"
#include "tests/dd/DDTestSupport.h"

using namespace XMLReadDD;

namespace {

const std::string kDescription =
    "<DDEngine><DDEngineParameter Name=\"p\" Type=\"float\"><ModbusOptions Address=\"300\" "
    "ZandelName=\"P\"/></DDEngineParameter></DDEngine>";

// The message of opening `path`, run aside so that a reader that blocks shows as a failure
// instead of hanging the test; `release` lets such a reader go before the test ends.
std::string refusalOf(const std::string& path, void (*release)(const std::string&) = nullptr) {
  auto opening = std::async(std::launch::async, [path]() -> std::string {
    try {
      Description::open(path);
      return "accepted";
    } catch (const DDError& error) {
      return error.what();
    }
  });
  if (opening.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << path << ": opening blocked";
    if (release) release(path);
  }
  return opening.get();
}

void openForWriting(const std::string& fifo) {
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
}

TEST(FileKinds, FifoIsRefusedAtOnce) {
  const ddtest::TempDir dir("fifo");
  const std::string fifo = dir.write("placeholder", "");
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string message = refusalOf(fifo, openForWriting);
  EXPECT_NE(message.find("'" + fifo +
                         "' is a FIFO (named pipe), not a regular file: give the "
                         "path of a device description file (.xml)"),
            std::string::npos)
      << message;

  // The same through a symbolic link, and through the current file.
  const std::string link = fifo + ".xml";
  std::filesystem::create_symlink(fifo, link);
  EXPECT_NE(refusalOf(link, openForWriting).find("is a FIFO"), std::string::npos);
  setDDlocation(link);
  EXPECT_THROW(getAllZandelname(), DDError);
}

TEST(FileKinds, DevicesAndFoldersAreRefused) {
  const ddtest::TempDir dir("kinds");
  const std::string folder = std::filesystem::path(dir.write("a.xml", kDescription)).parent_path();
  const struct {
    std::string path;
    const char* kind;
  } cases[] = {
      {"/dev/null", "is a character device, not a regular file"},
      {"/dev/zero", "is a character device, not a regular file"},
      {"/dev/tty", "is a character device, not a regular file"},
      {folder, "is a folder, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (!std::filesystem::exists(c.path)) continue;
    const std::string message = refusalOf(c.path);
    EXPECT_NE(message.find("'" + c.path + "' " + c.kind), std::string::npos) << message;
  }
}

TEST(FileKinds, RegularFilesAreReadAlsoThroughALink) {
  const ddtest::TempDir dir("regular");
  const std::string file = dir.write("a.xml", kDescription);
  const std::string link = file + ".link";
  std::filesystem::create_symlink(file, link);
  EXPECT_EQ(Description::open(link).getAllMBaddresses(), (TextColumn{"300"}));

  const std::string missing = file + ".missing";
  EXPECT_NE(refusalOf(missing).find("cannot read device description file '" + missing +
                                    "': No such file or directory"),
            std::string::npos);
}

TEST(FileKinds, FilesLargerThanTheBoundAreRefused) {
  const ddtest::TempDir dir("large");
  const std::string file = dir.write("large.xml", kDescription);
  std::filesystem::resize_file(file, (std::uintmax_t{16} << 20) + 1);  // sparse: costs no disk
  EXPECT_NE(refusalOf(file).find("'" + file + "' is larger than 16 MiB"), std::string::npos);

  std::filesystem::resize_file(file, std::uintmax_t{16} << 20);  // at the bound: read, then
  EXPECT_NE(refusalOf(file).find("is not well-formed XML"), std::string::npos);  // checked

  EXPECT_THROW(Description::parse("large.xml", std::string((std::size_t{16} << 20) + 1, ' ')),
               DDError);
}

}  // namespace
