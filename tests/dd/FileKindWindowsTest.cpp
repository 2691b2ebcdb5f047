// Only regular files are read as descriptions on Windows: the names that Windows maps to a
// device in every folder, devices and folders are refused with a message that names what the path
// is; paths with letters outside the ANSI code page and paths longer than 260 characters are read.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/SystemText.h"
#include "dd/XMLReadDD.h"
#include "tests/dd/DDTestSupport.h"

using namespace XMLReadDD;

namespace {

const std::string kDescription =
    "<DDEngine><DDEngineParameter Name=\"p\" Type=\"float\"><ModbusOptions Address=\"300\" "
    "ZandelName=\"P\"/></DDEngineParameter></DDEngine>";

std::string refusalOf(const std::string& path) {
  try {
    Description::open(path);
    return "accepted";
  } catch (const DDError& error) {
    return error.what();
  }
}

TEST(FileKindsWindows, DevicesAndFoldersAreRefused) {
  const ddtest::TempDir dir("kinds");
  const std::string folder =
      std::filesystem::path(dir.write("a.xml", kDescription)).parent_path().string();
  const struct {
    std::string path;
    const char* kind;
  } cases[] = {
      {"NUL", "is a device, not a regular file"},
      {"CON", "is a device, not a regular file"},
      {folder + "\\nul.xml", "is a device, not a regular file"},
      {folder + "\\COM3.xml", "is a device, not a regular file"},
      {folder + "\\lpt1", "is a device, not a regular file"},
      {R"(\\.\COM12)", "is a device, not a regular file"},
      {R"(\\.\pipe\kvs-description)", "is a device, not a regular file"},
      {folder, "is a folder, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string message = refusalOf(c.path);
    EXPECT_NE(message.find("'" + c.path + "' " + c.kind +
                           ": give the path of a device description file (.xml)"),
              std::string::npos)
        << message;
  }

  const std::string missing = folder + "\\missing.xml";
  const std::string message = refusalOf(missing);
  EXPECT_EQ(message.rfind("cannot read device description file '" + missing + "': ", 0), 0u)
      << message;
  EXPECT_GT(message.size(), missing.size() + 45) << "the system's reason follows: " << message;
}

// The program's paths are UTF-8: a folder named with letters outside the ANSI code page is found.
TEST(FileKindsWindows, PathsAreUtf8) {
  const ddtest::TempDir dir("utf8");
  const std::string file = dir.write("placeholder.xml", "");
  const std::string folder = std::filesystem::path(file).parent_path().string() +
                             "\\\xC3\x9C"
                             "bersicht \xCE\xA9 \xE2\x82\xAC";  // Übersicht Ω €
  const std::string path = folder + "\\\xC3\xA4.xml";           // ä.xml
  std::filesystem::create_directory(SystemText::pathFromUtf8(folder));
  std::ofstream(SystemText::pathFromUtf8(path), std::ios::binary) << kDescription;
  EXPECT_EQ(Description::open(path).getAllMBaddresses(), (TextColumn{"300"}));
  EXPECT_TRUE(std::filesystem::exists(SystemText::pathFromUtf8(folder).parent_path() /
                                      L"\u00DCbersicht \u03A9 \u20AC" / L"\u00E4.xml"));
}

TEST(FileKindsWindows, LongPathsAreRead) {
  const ddtest::TempDir dir("long");
  const std::string file = dir.write("placeholder.xml", "");
  std::string path = std::filesystem::path(file).parent_path().string();
  while (path.size() < 300) path += "\\" + std::string(40, 'd');
  std::filesystem::create_directories(SystemText::longPathForm(SystemText::pathFromUtf8(path)));
  path += "\\long.xml";
  std::ofstream(SystemText::longPathForm(SystemText::pathFromUtf8(path)), std::ios::binary)
      << kDescription;
  EXPECT_EQ(Description::open(path).getAllMBaddresses(), (TextColumn{"300"}));
}

TEST(FileKindsWindows, FilesLargerThanTheBoundAreRefused) {
  const ddtest::TempDir dir("large");
  const std::string file = dir.write("large.xml", kDescription);
  std::filesystem::resize_file(file, (std::uintmax_t{16} << 20) + 1);
  EXPECT_NE(refusalOf(file).find("'" + file + "' is larger than 16 MiB"), std::string::npos);

  std::filesystem::resize_file(file, std::uintmax_t{16} << 20);  // at the bound: read, then
  EXPECT_NE(refusalOf(file).find("is not well-formed XML"), std::string::npos);  // checked
}

}  // namespace
