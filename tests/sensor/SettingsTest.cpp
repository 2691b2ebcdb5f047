// Installation settings: file location, INI parsing, environment overrides, and the access-code
// provider built on them. Codes must never appear in an error message.

#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <unistd.h>

#include "discovery/SupportFunctions.h"
#include "sensor/ClassDefinition.h"

namespace {

namespace fs = std::filesystem;

// SetUp saves and removes these variables and TearDown puts them back. A variable that a new test
// sets must be listed here, or its value carries over into the following tests and a value from
// the user's shell can change results.
const char* const kVariables[] = {
    "KVS_SCANNER_SETTINGS",      "XDG_CONFIG_HOME",      "HOME",
    "KVS_DRIVER_DOWNLOAD_PAGE",  "KVS_DD_DOWNLOAD_PAGE", "KVS_ACCESS_CODE_SERVICE",
    "KVS_ACCESS_CODE_MAINTENACE"};

// Every test starts from a clean environment and a temporary folder; both are restored after.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      // The value is copied into the map before unsetenv, because the pointer refers to the
      // environment's own storage. Variables that were not set get no entry.
      if (const char* value = std::getenv(name)) saved_[name] = value;
      ::unsetenv(name);
    }
    // Process number and test name keep runs at the same time from sharing a folder.
    folder_ = fs::temp_directory_path() /
              ("kvs-settings-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // All variables are removed first; restoring alone would leave behind those a test set and the
    // user had not.
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    fs::remove_all(folder_);
  }

  fs::path write(const std::string& contents, const std::string& name = "settings.ini") {
    const fs::path file = folder_ / name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a test loads it.
    std::ofstream(file) << contents;
    return file;
  }
  void useFile(const fs::path& file) { ::setenv("KVS_SCANNER_SETTINGS", file.c_str(), 1); }

  fs::path folder_;

 private:
  std::map<std::string, std::string> saved_;
};

// Turns an expected exception into its message. An action that does not throw marks the test as
// failed, and the caller goes on with an empty message.
std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  ADD_FAILURE() << "no error";
  return {};
}

// The message with the file's path taken out: the temporary path may hold any digits.
std::string withoutPath(std::string message, const fs::path& file) {
  const std::string path = file.string();
  // The search starts again from the front after each removal, so a path that occurs several times
  // disappears completely. The loop ends because the message gets shorter each time.
  for (auto at = message.find(path); at != std::string::npos; at = message.find(path)) {
    message.erase(at, path.size());
  }
  return message;
}

// The variables are added one by one without removing the earlier ones, so each step shows that
// the new one wins: XDG_CONFIG_HOME replaces the .config folder under HOME, and
// KVS_SCANNER_SETTINGS names the file itself.
TEST_F(SettingsTest, FileLocationFollowsTheEnvironment) {
  ::setenv("HOME", "/home/tech", 1);
  EXPECT_EQ(Settings::settingsFilePath(), fs::path("/home/tech/.config/kvs-scanner/settings.ini"));
  ::setenv("XDG_CONFIG_HOME", "/etc/xdg-tech", 1);
  EXPECT_EQ(Settings::settingsFilePath(), fs::path("/etc/xdg-tech/kvs-scanner/settings.ini"));
  ::setenv("KVS_SCANNER_SETTINGS", "/srv/kvs.ini", 1);
  EXPECT_EQ(Settings::settingsFilePath(), fs::path("/srv/kvs.ini"));
}

// A file that does not exist is no error: the links fall back to built-in pages, while codes have
// no default.
TEST_F(SettingsTest, MissingFileGivesDefaultsAndNoCodes) {
  useFile(folder_ / "absent.ini");
  const Settings::AppSettings settings = Settings::load();
  EXPECT_EQ(settings.DriverDownloadPage, "https://ftdichip.com/drivers/");
  EXPECT_EQ(settings.DDDownloadPage,
            "https://www.korvane.com/download/devicedescriptions/?lang=en");
  EXPECT_TRUE(settings.AccessCodes.empty());
}

// Section and key names match in any case, and codes are stored under the fixed spelling, so
// "maintenace" becomes "Maintenace". A value starts after the first equals sign and may contain
// more, as in "?x=1". Unknown keys and sections are passed over, even where their values are no
// numbers.
TEST_F(SettingsTest, ReadsLinksAndAccessCodes) {
  useFile(
      write("; installation settings\n"
            "[links]\n"
            "DriverDownloadPage = https://example.org/driver\n"
            "ddDownloadPage = https://example.org/dd?x=1\n"
            "\n"
            "[ACCESS]\n"
            "Service = 4711\n"
            "maintenace = -12\n"
            "Unrelated = whatever\n"
            "[other]\n"
            "Service = not looked at\n"));
  const Settings::AppSettings settings = Settings::load();
  EXPECT_EQ(settings.DriverDownloadPage, "https://example.org/driver");
  EXPECT_EQ(settings.DDDownloadPage, "https://example.org/dd?x=1");
  EXPECT_EQ(settings.AccessCodes,
            (std::map<std::string, long>{{"Service", 4711}, {"Maintenace", -12}}));
}

// A blank value leaves the key out of the map; it is neither an error nor the code 0.
TEST_F(SettingsTest, BlankCodeMeansNoCode) {
  useFile(write("[access]\nService =\nMaintenace = 3\n"));
  EXPECT_EQ(Settings::load().AccessCodes, (std::map<std::string, long>{{"Maintenace", 3}}));
}

// Blanks around a value from the environment are dropped, so "  901 " gives 901. An empty variable
// does not override, so the file's 2 stays.
TEST_F(SettingsTest, EnvironmentOverridesTheFile) {
  useFile(
      write("[links]\nDDDownloadPage = https://file.example/dd\n"
            "[access]\nService = 1\nMaintenace = 2\n"));
  ::setenv("KVS_DD_DOWNLOAD_PAGE", "https://env.example/dd", 1);
  ::setenv("KVS_DRIVER_DOWNLOAD_PAGE", "https://env.example/driver", 1);
  ::setenv("KVS_ACCESS_CODE_SERVICE", "  901 ", 1);
  ::setenv("KVS_ACCESS_CODE_MAINTENACE", "", 1);  // empty: not set
  const Settings::AppSettings settings = Settings::load();
  EXPECT_EQ(settings.DDDownloadPage, "https://env.example/dd");
  EXPECT_EQ(settings.DriverDownloadPage, "https://env.example/driver");
  EXPECT_EQ(settings.AccessCodes,
            (std::map<std::string, long>{{"Service", 901}, {"Maintenace", 2}}));
}

TEST_F(SettingsTest, EnvironmentAloneSuppliesCodesWithoutAFile) {
  useFile(folder_ / "absent.ini");
  ::setenv("KVS_ACCESS_CODE_MAINTENACE", "77", 1);
  EXPECT_EQ(Settings::load().AccessCodes, (std::map<std::string, long>{{"Maintenace", 77}}));
}

TEST_F(SettingsTest, BadCodesAreErrorsThatNameThePlaceButNotTheValue) {
  const fs::path file = write("[access]\nService = 12\nMaintenace = 98x76\n");
  useFile(file);
  const std::string message = errorOf([] { Settings::load(); });
  EXPECT_NE(message.find(file.string()), std::string::npos) << message;
  EXPECT_NE(message.find("line 3"), std::string::npos) << message;
  EXPECT_NE(message.find("Maintenace"), std::string::npos) << message;
  EXPECT_EQ(withoutPath(message, file).find("98x76"), std::string::npos) << message;
  // The valid code of the neighbouring line must not leak into the message either.
  EXPECT_EQ(withoutPath(message, file).find("12"), std::string::npos) << message;
  EXPECT_THROW(Settings::load(), Settings::SettingsError);

  // This file is valid, so the error can only come from the variable. A code is a whole number;
  // looking for "12" also catches a message that quotes only part of "12.5".
  useFile(write("[access]\nService = 12\n", "good.ini"));
  ::setenv("KVS_ACCESS_CODE_SERVICE", "12.5", 1);
  const std::string envMessage = errorOf([] { Settings::load(); });
  EXPECT_NE(envMessage.find("KVS_ACCESS_CODE_SERVICE"), std::string::npos) << envMessage;
  EXPECT_EQ(envMessage.find("12"), std::string::npos) << envMessage;
}

// A line without an equals sign stops the load. The message gives only its number, since the line
// itself may hold a code, as here. loadFrom takes the path directly, so no variable has to point
// to the file.
TEST_F(SettingsTest, MalformedFileIsAnErrorNamingFileAndLine) {
  const fs::path file = write("[links]\nDDDownloadPage = https://x\n[access]\nService 4711\n");
  const std::string message = errorOf([&file] { Settings::loadFrom(file); });
  EXPECT_NE(message.find(file.string()), std::string::npos) << message;
  EXPECT_NE(message.find("line 4"), std::string::npos) << message;
  EXPECT_EQ(withoutPath(message, file).find("4711"), std::string::npos) << message;
  EXPECT_THROW(Settings::loadFrom(file), Settings::SettingsError);
}

// The mode is set explicitly because a new file's mode depends on the umask, and getAccessCode
// refuses codes from a file that others can read.
TEST_F(SettingsTest, AccessCodeComesFromTheSettings) {
  const fs::path file = write("[access]\nService = 4711\nMaintenace = 815\n");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  useFile(file);
  const ClassDefinition::Sensor sensor("x.xml", "port", 1);
  EXPECT_EQ(SupportFunctions::getAccessCode(sensor, "Service"), 4711);
  EXPECT_EQ(SupportFunctions::getAccessCode(sensor, "Maintenace"), 815);
}

TEST_F(SettingsTest, CodesInAFileOthersCanReadAreRefused) {
  const fs::path file = write("[links]\nDDDownloadPage = https://x\n[access]\nService = 4711\n");
  const ClassDefinition::Sensor sensor("x.xml", "port", 1);
  useFile(file);
  // Either bit alone is enough for a refusal. load itself still succeeds, so the check applies
  // when a code is asked for and not when the file is read.
  for (const fs::perms readable : {fs::perms::group_read, fs::perms::others_read}) {
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | readable);
    const Settings::AppSettings settings = Settings::load();
    EXPECT_EQ(settings.DDDownloadPage, "https://x") << "the links stay usable";
    const std::string message =
        errorOf([&sensor] { SupportFunctions::getAccessCode(sensor, "Service"); });
    // The message offers both ways out: the command that closes the file, with its path in quotes,
    // and the variable that replaces the entry.
    EXPECT_NE(message.find("chmod 600 \"" + file.string() + "\""), std::string::npos) << message;
    EXPECT_NE(message.find("KVS_ACCESS_CODE_SERVICE"), std::string::npos) << message;
    EXPECT_EQ(withoutPath(message, file).find("4711"), std::string::npos) << message;
  }
  // A code from the environment is the user's own.
  ::setenv("KVS_ACCESS_CODE_SERVICE", "808", 1);
  // The file is still readable by others at this point; the code is given out because the variable
  // overrides the file's 4711.
  EXPECT_EQ(SupportFunctions::getAccessCode(sensor, "Service"), 808);
}

// The file is valid and private but has only the other code. The message must show the exact entry
// to add, the section, the file and the variable, without giving away the code that is there.
TEST_F(SettingsTest, MissingAccessCodeNamesWhereToSetItAndNoCode) {
  const fs::path file = write("[access]\nService = 4711\n");
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  useFile(file);
  const ClassDefinition::Sensor sensor("x.xml", "port", 1);
  const std::string message =
      errorOf([&sensor] { SupportFunctions::getAccessCode(sensor, "Maintenace"); });
  EXPECT_NE(message.find(file.string()), std::string::npos) << message;
  EXPECT_NE(message.find("\"Maintenace = <code>\" in the [access] section of " + file.string()),
            std::string::npos)
      << message;
  EXPECT_NE(message.find("KVS_ACCESS_CODE_MAINTENACE"), std::string::npos) << message;
  EXPECT_EQ(withoutPath(message, file).find("4711"), std::string::npos) << message;
}

}  // namespace
