// The system's texts and paths as UTF-8: paths with letters outside the ANSI code page, the
// system's error sentences, and on Windows the names that are devices and the long path form.

#include "common/SystemText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;

// "Jürgen Ω €.txt" in UTF-8.
const std::string kUtf8Name = "J\xC3\xBCrgen \xCE\xA9 \xE2\x82\xAC.txt";

TEST(SystemText, PathsKeepEveryLetter) {
  const fs::path name = SystemText::pathFromUtf8(kUtf8Name);
  EXPECT_EQ(SystemText::utf8FromPath(name), kUtf8Name);
#ifdef _WIN32
  EXPECT_EQ(name.native(), L"J\u00FCrgen \u03A9 \u20AC.txt");
#endif
  // A file made under that name is found by it in its folder.
  const fs::path folder = fs::temp_directory_path() / "kvs-system-text";
  fs::create_directories(folder);
  std::ofstream(folder / name) << "x";
  bool found = false;
  for (const auto& entry : fs::directory_iterator(folder))
    found = found || SystemText::utf8FromPath(entry.path().filename()) == kUtf8Name;
  EXPECT_TRUE(found);
  fs::remove_all(folder);
}

TEST(SystemText, ErrorSentencesAreTheSystems) {
#ifdef _WIN32
  for (const int error : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}) {
    SCOPED_TRACE(error);
    const std::string text = SystemText::errorText(error);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.rfind("error ", 0), 0u) << "the system has a sentence: " << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.back(), '.') << text;
  }
  EXPECT_EQ(SystemText::errorText(0x2FFFFFFF), "error 805306367");
#else
  EXPECT_EQ(SystemText::errorText(ENOENT), std::strerror(ENOENT));
#endif
}

#ifdef _WIN32

TEST(SystemText, DeviceNamesOfWindows) {
  const struct {
    const wchar_t* path;
    bool device;
  } cases[] = {
      {L"NUL", true},
      {L"nul.txt", true},
      {L"C:\\data\\Con.ini", true},
      {L"aux .xml", true},
      {L"COM1", true},
      {L"com9.log", true},
      {L"LPT3", true},
      {L"COM\u00B9", true},
      {L"CONIN$", true},
      {L"\\\\.\\COM12", true},
      {L"//./pipe/x", true},
      {L"COM10", false},
      {L"console.ini", false},
      {L"nullable.xml", false},
      {L"C:\\NUL\\file.xml", false},  // a folder of that name is not the device
      {L"settings.ini", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(SystemText::fromWide(c.path));
    EXPECT_EQ(SystemText::isDeviceName(fs::path(c.path)), c.device);
  }
}

TEST(SystemText, LongPathForm) {
  EXPECT_EQ(SystemText::longPathForm(L"C:\\short\\file.xml"), fs::path(L"C:\\short\\file.xml"));
  const std::wstring folder(300, L'f');
  EXPECT_EQ(SystemText::longPathForm(L"C:\\" + folder + L"\\..\\x/y.xml").native(),
            L"\\\\?\\C:\\x\\y.xml");
  EXPECT_EQ(SystemText::longPathForm(L"\\\\server\\share\\" + folder).native(),
            L"\\\\?\\UNC\\server\\share\\" + folder);
  const fs::path already(L"\\\\?\\C:\\" + folder);
  EXPECT_EQ(SystemText::longPathForm(already), already);
}

#endif

}  // namespace
