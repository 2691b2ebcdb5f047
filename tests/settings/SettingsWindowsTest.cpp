// The settings file on Windows: its place in the user's profile, the names Windows maps to a
// device (refused before anything is opened), folders, the size bound, and paths with letters
// outside the ANSI code page. The access rules of the file itself are the profile's.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "common/SystemText.h"
#include "settings/Settings.h"

namespace {

namespace fs = std::filesystem;
using Codes = std::map<std::string, long>;

const wchar_t* const kVariables[] = {L"KVS_SCANNER_SETTINGS",
                                     L"XDG_CONFIG_HOME",
                                     L"HOME",
                                     L"APPDATA",
                                     L"KVS_DD_DOWNLOAD_PAGE",
                                     L"KVS_DRIVER_DOWNLOAD_PAGE",
                                     L"KVS_ACCESS_CODE_SERVICE",
                                     L"KVS_ACCESS_CODE_MAINTENACE"};

void setVariable(const wchar_t* name, const std::wstring& value) {
  ASSERT_EQ(::_wputenv_s(name, value.c_str()), 0);
}

// Every test starts from a clean environment and a folder of its own; both are restored after.
class SettingsWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const wchar_t* name : kVariables) {
      if (const wchar_t* value = ::_wgetenv(name)) saved_[name] = value;
      setVariable(name, L"");
    }
    folder_ = fs::temp_directory_path() /
              ("kvs-settings-" + std::to_string(::GetCurrentProcessId()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  void TearDown() override {
    for (const wchar_t* name : kVariables) setVariable(name, L"");
    for (const auto& [name, value] : saved_) setVariable(name.c_str(), value);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  fs::path write(const std::string& contents, const fs::path& name) {
    const fs::path file = folder_ / name;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << contents;
    return file;
  }

  fs::path folder_;

 private:
  std::map<std::wstring, std::wstring> saved_;
};

std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Settings::SettingsError& error) {
    return error.what();
  }
  ADD_FAILURE() << "no error";
  return {};
}

TEST_F(SettingsWindows, FileLivesInTheRoamingProfile) {
  const std::wstring roaming = L"C:\\Users\\J\u00FCrgen\\AppData\\Roaming";  // Jürgen
  setVariable(L"APPDATA", roaming);
  EXPECT_EQ(Settings::settingsFilePath(), fs::path(roaming) / "kvs-scanner" / "settings.ini");
  setVariable(L"KVS_SCANNER_SETTINGS", LR"(D:\Service\kvs.ini)");
  EXPECT_EQ(Settings::settingsFilePath(), fs::path(LR"(D:\Service\kvs.ini)"));
}

// A name Windows maps to a device opens that device in every folder, with or without an
// extension: it is refused by its name, so that no port is opened.
TEST_F(SettingsWindows, DeviceNamesAndFoldersAreRefused) {
  fs::create_directories(folder_ / "folder.ini");
  const struct {
    fs::path file;
    const char* kind;
  } cases[] = {{"NUL", "a device"},
               {folder_ / "con.ini", "a device"},
               {folder_ / "COM3", "a device"},
               {folder_ / "com1.ini", "a device"},
               {folder_ / "LPT2.settings.ini", "a device"},
               {LR"(\\.\COM12)", "a device"},
               {LR"(\\.\pipe\kvs-settings)", "a device"},
               {folder_ / "folder.ini", "a folder"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    EXPECT_EQ(errorOf([&c] { Settings::loadFrom(c.file); }),
              "settings file " + SystemText::utf8FromPath(c.file) + ": " + c.kind +
                  ", not a regular file; give the path of an INI file");
  }
  // Names that only begin like a device are files like any other.
  for (const char* name : {"console.ini", "COM10.ini", "nullable.ini", "company.ini"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Settings::loadFrom(write("[access]\nService = 4711\n", name)).AccessCodes,
              (Codes{{"Service", 4711}}));
  }
}

TEST_F(SettingsWindows, AFolderNamedOutsideTheCodePageIsRead) {
  const fs::path folder = folder_ / L"Techniker \u00C4\u03A9\u20AC";
  fs::create_directories(folder);
  const fs::path file = folder / L"einstellungen.ini";
  std::ofstream(file, std::ios::binary) << "[access]\nMaintenace = 815\n";
  setVariable(L"KVS_SCANNER_SETTINGS", file.native());
  EXPECT_EQ(Settings::load().AccessCodes, (Codes{{"Maintenace", 815}}));
  // Messages show the path as UTF-8.
  std::ofstream(file, std::ios::binary) << "[access\n";
  EXPECT_EQ(errorOf([] { Settings::load(); }),
            "settings file " + SystemText::utf8FromPath(file) +
                ", line 1: a section line needs its closing ']'");
}

TEST_F(SettingsWindows, TheFileSizeIsBounded) {
  const fs::path large = write(std::string(Settings::kMaxSettingsFileBytes + 1, '\n'), "large.ini");
  EXPECT_EQ(errorOf([&large] { Settings::loadFrom(large); }),
            "settings file " + SystemText::utf8FromPath(large) +
                ": larger than 1 MiB; a settings file holds a few short lines");
}

TEST_F(SettingsWindows, AbsentFilesGiveDefaults) {
  for (const fs::path& absent : {folder_ / "absent.ini", folder_ / "no-folder" / "settings.ini"}) {
    SCOPED_TRACE(absent.string());
    const Settings::AppSettings settings = Settings::loadFrom(absent);
    EXPECT_EQ(settings.DriverDownloadPage, Settings::AppSettings{}.DriverDownloadPage);
    EXPECT_TRUE(settings.AccessCodes.empty());
  }
}

}  // namespace
