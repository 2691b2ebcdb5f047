// Installation settings from their file and the environment: file location, the kinds of file
// that are read or refused, environment overrides, and the access codes handed out. Codes must
// never appear in an error message.

#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Codes = std::map<std::string, long>;

// SetUp saves and clears the variables listed here, and TearDown restores them. A variable that
// Settings reads but that is missing from this list would leak from the developer's shell into the
// tests, so extend the list together with the settings.
const char* const kVariables[] = {
    "KVS_SCANNER_SETTINGS",      "XDG_CONFIG_HOME",      "HOME",
    "KVS_DRIVER_DOWNLOAD_PAGE",  "KVS_DD_DOWNLOAD_PAGE", "KVS_ACCESS_CODE_SERVICE",
    "KVS_ACCESS_CODE_MAINTENACE"};

// Mode 0600. A file with these permissions exposes no code; the tests add group_read or
// others_read to it to provoke a refusal.
constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

// Every test starts from a clean environment and a temporary folder; both are restored after.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      // The value is copied into saved_ before the variable is unset, because the pointer from
      // getenv may no longer be valid afterwards.
      if (const char* value = std::getenv(name)) saved_[name] = value;
      ::unsetenv(name);
    }
    // The process id and the test name keep the folders apart when several test processes run at
    // once.
    folder_ = fs::temp_directory_path() /
              ("kvs-settings-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // Clearing everything first removes what the test itself has set. The loop after it then puts
    // back the variables that existed before, so one that was unset at the start ends unset.
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    fs::remove_all(folder_);
  }

  fs::path write(const std::string& contents, const std::string& name = "settings.ini",
                 fs::perms permissions = kOwnerOnly) {
    // A second call with the same name replaces the contents and the permissions of the file,
    // which the table-driven tests rely on.
    const fs::path file = folder_ / name;
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before its permissions change.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << contents;
    // Set after writing, since a mode such as perms::none would keep the stream from opening the
    // file. Setting the mode outright also makes it independent of the umask.
    fs::permissions(file, permissions);
    return file;
  }
  // Settings::load() and accessCode() find the file through this variable; tests that call
  // loadFrom() pass the path directly and don't need it.
  void useFile(const fs::path& file) { ::setenv("KVS_SCANNER_SETTINGS", file.c_str(), 1); }

  fs::path folder_;

 private:
  std::map<std::string, std::string> saved_;
};

// Runs the action and gives back the text of its SettingsError. No error, or one of another type,
// marks the test as failed but does not end it, so callers can go on comparing the returned text.
std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Settings::SettingsError& error) {
    return error.what();
  } catch (const std::exception& error) {
    ADD_FAILURE() << "not a SettingsError: " << error.what();
    return error.what();
  }
  ADD_FAILURE() << "no error";
  return {};
}

// The message with the file's path taken out: the temporary path may hold any digits.
std::string withoutPath(std::string message, const fs::path& file) {
  const std::string path = file.string();
  // Searching again from the start after each removal takes out repeated paths too. The path must
  // not be empty: an empty string is found at once every time and the loop would not end.
  for (auto at = message.find(path); at != std::string::npos; at = message.find(path)) {
    message.erase(at, path.size());
  }
  return message;
}

// The variables are set from the weakest to the strongest and the earlier ones stay set, so each
// step shows that the new one wins: HOME, then XDG_CONFIG_HOME, then KVS_SCANNER_SETTINGS, which
// names the file itself and not a folder.
TEST_F(SettingsTest, FileLocationFollowsTheEnvironment) {
  ::setenv("HOME", "/home/tech", 1);
  EXPECT_EQ(Settings::settingsFilePath(), fs::path("/home/tech/.config/kvs-scanner/settings.ini"));
  ::setenv("XDG_CONFIG_HOME", "/etc/xdg-tech", 1);
  EXPECT_EQ(Settings::settingsFilePath(), fs::path("/etc/xdg-tech/kvs-scanner/settings.ini"));
  ::setenv("KVS_SCANNER_SETTINGS", "/srv/kvs.ini", 1);
  EXPECT_EQ(Settings::settingsFilePath(), fs::path("/srv/kvs.ini"));
}

TEST_F(SettingsTest, NoFileGivesDefaultsAndNoCodes) {
  // A regular file that is used below as if it were a folder. It holds a code, so the check for
  // empty codes would also notice if this file were read instead.
  const fs::path plain = write("[access]\nService = 4711\n", "plain.ini");
  fs::create_symlink(folder_ / "gone.ini", folder_ / "dangling.ini");
  // Four ways for a file to be absent: no such name, no such folder, a link whose target is gone,
  // and a path that leads through a regular file. They must all count as "no settings" and not as
  // an error.
  for (const fs::path& absent : {folder_ / "absent.ini", folder_ / "no-folder" / "settings.ini",
                                 folder_ / "dangling.ini", plain / "settings.ini"}) {
    SCOPED_TRACE(absent);
    useFile(absent);
    const Settings::AppSettings settings = Settings::load();
    EXPECT_EQ(settings.DriverDownloadPage, "https://ftdichip.com/drivers/");
    EXPECT_EQ(settings.DDDownloadPage,
              "https://www.korvane.com/download/devicedescriptions/?lang=en");
    EXPECT_TRUE(settings.AccessCodes.empty());
  }
}

// Section and key names are matched without regard to case, yet the codes are stored under the
// fixed spelling: "maintenace" arrives as "Maintenace". Unknown keys and sections are skipped
// without checking their values, so "whatever" is no number error.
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
  // The value itself contains an equals sign, so a line has to be split at its first one.
  EXPECT_EQ(settings.DDDownloadPage, "https://example.org/dd?x=1");
  EXPECT_EQ(settings.AccessCodes, (Codes{{"Service", 4711}, {"Maintenace", -12}}));
  EXPECT_TRUE(settings.ExposedAccessCodes.empty());
}

// Overrides work per value, not per file: the Service code 1 gives way to 901, with the blanks
// around it dropped, while Maintenace keeps the 2 from the file because its variable is empty.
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
  EXPECT_EQ(settings.AccessCodes, (Codes{{"Service", 901}, {"Maintenace", 2}}));
}

TEST_F(SettingsTest, EnvironmentAloneSuppliesCodesWithoutAFile) {
  useFile(folder_ / "absent.ini");
  ::setenv("KVS_ACCESS_CODE_MAINTENACE", "77", 1);
  EXPECT_EQ(Settings::load().AccessCodes, (Codes{{"Maintenace", 77}}));
}

TEST_F(SettingsTest, BadEnvironmentValuesAreErrorsThatNameTheVariableButNotTheValue) {
  // The file is valid, so an error in this test can come from the environment alone. Its code 12
  // is also one of the digit strings that must not turn up in a message.
  useFile(write("[access]\nService = 12\n"));
  // Two values that are not whole numbers, a link with terminal control characters, and a link
  // ending in a lone 0xE4 byte, which is not valid UTF-8.
  const struct {
    const char* variable;
    const char* value;
  } cases[] = {{"KVS_ACCESS_CODE_SERVICE", "12.5"},
               {"KVS_ACCESS_CODE_MAINTENACE", "77 77"},
               {"KVS_DD_DOWNLOAD_PAGE", "https://a.example/\x1b]0;title\a"},
               {"KVS_DRIVER_DOWNLOAD_PAGE", "https://a.example/\xE4"}};
  // The variable is unset at the end of each round; left in place, it could raise its own error in
  // the next round and hide the case under test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    ::setenv(c.variable, c.value, 1);
    const std::string message = errorOf([] { Settings::load(); });
    // rfind with position 0 can match at the start only, so this checks that the message begins
    // with the text.
    EXPECT_EQ(message.rfind(std::string("environment variable ") + c.variable, 0), 0u) << message;
    EXPECT_EQ(message.find("12"), std::string::npos) << message;
    EXPECT_EQ(message.find("77"), std::string::npos) << message;
    EXPECT_EQ(message.find('\x1b'), std::string::npos) << message;
    ::unsetenv(c.variable);
  }
}

TEST_F(SettingsTest, FileErrorsNameTheFileAndTheLineButNotTheCode) {
  const struct {
    const char* contents;
    const char* line;
    const char* because;
  } cases[] = {
      {"[access]\nService = 12\nMaintenace = 98x76\n", "line 3",
       "[access] Maintenace is not a whole number"},
      {"[links]\nDDDownloadPage = https://x\n[access]\nService 4711\n", "line 4",
       "not a section, a key = value line or a comment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contents);
    const fs::path file = write(c.contents);
    useFile(file);
    const std::string message = errorOf([] { Settings::load(); });
    EXPECT_EQ(message.rfind("settings file " + file.string() + ", " + c.line + ": " + c.because, 0),
              0u)
        << message;
    // 98 and 76 are the two halves of the bad value 98x76, so quoting even a part of it fails. 12
    // belongs to a correct line above the bad one. The path is removed first because the process
    // id in it could contain the same digits.
    for (const char* secret : {"12", "98", "76", "4711"}) {
      EXPECT_EQ(withoutPath(message, file).find(secret), std::string::npos) << message;
    }
  }
}

// The path shown in a message is the user's own text: shown with control characters escaped.
TEST_F(SettingsTest, ThePathInAMessageIsEscaped) {
  // The name holds a real escape byte, and the unclosed section merely provokes an error that
  // shows the path. The message must spell the byte as the four characters \x1b.
  const fs::path file = write("[access\n", "odd\x1b[2Jname.ini");
  const std::string message = errorOf([&file] { Settings::loadFrom(file); });
  EXPECT_NE(message.find("odd\\x1b[2Jname.ini, line 1"), std::string::npos) << message;
  EXPECT_EQ(message.find('\x1b'), std::string::npos) << message;
}

// A FIFO is never opened for reading (which would wait for a writer), a device never touched.
TEST_F(SettingsTest, OnlyRegularFilesAreRead) {
  const fs::path fifo = folder_ / "fifo.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(folder_ / "folder.ini");
  fs::create_symlink(fifo, folder_ / "link-to-fifo.ini");
  // A link is judged by its target, but the message shows the path as it was given:
  // link-to-fifo.ini is reported under its own name as a FIFO.
  const struct {
    fs::path file;
    const char* kind;
  } cases[] = {{fifo, "a FIFO (named pipe)"},
               {folder_ / "link-to-fifo.ini", "a FIFO (named pipe)"},
               {folder_ / "folder.ini", "a folder"},
               {"/dev/null", "a character device"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string message = errorOf([&c] { Settings::loadFrom(c.file); });
    EXPECT_EQ(message, "settings file " + c.file.string() + ": " + c.kind +
                           ", not a regular file; give the path of an INI file");
  }
}

TEST_F(SettingsTest, ALinkToASettingsFileIsFollowed) {
  const fs::path target = write("[access]\nService = 4711\n", "real.ini");
  const fs::path link = folder_ / "link.ini";
  fs::create_symlink(target, link);
  fs::permissions(link, kOwnerOnly);  // acts on the target
  EXPECT_EQ(Settings::loadFrom(link).AccessCodes, (Codes{{"Service", 4711}}));
  EXPECT_TRUE(Settings::loadFrom(link).ExposedAccessCodes.empty());
  // Access is judged on the file behind the link. Once others can read the target, the level whose
  // code came from it is listed as exposed, although the link itself has not changed.
  fs::permissions(target, kOwnerOnly | fs::perms::others_read);
  EXPECT_EQ(Settings::loadFrom(link).ExposedAccessCodes, (std::set<std::string>{"Service"}));
}

TEST_F(SettingsTest, TheFileSizeIsBounded) {
  // Comment lines up to the bound, the code at its very end.
  const std::string code = "[access]\nService = 4711\n";
  const std::size_t bound = Settings::kMaxSettingsFileBytes;
  std::string filler;
  // Fills the room in front of the code exactly. A line takes a semicolon, up to 5000 dashes and a
  // newline, at most 5002 bytes. With 5003 bytes of room, one such line leaves 1 byte, too little
  // for a comment, and a bare newline fills it.
  while (filler.size() + code.size() < bound) {
    const std::size_t room = bound - code.size() - filler.size();
    filler += room >= 2 ? ";" + std::string(std::min<std::size_t>(room - 2, 5000), '-') + "\n"
                        : std::string(room, '\n');
  }
  ASSERT_EQ(filler.size() + code.size(), bound);
  EXPECT_EQ(Settings::loadFrom(write(filler + code)).AccessCodes, (Codes{{"Service", 4711}}));

  // One extra newline makes the file a single byte larger than the bound, so the pair of checks
  // pins the limit from both sides.
  const fs::path large = write("\n" + filler + code, "large.ini");
  EXPECT_EQ(errorOf([&large] { Settings::loadFrom(large); }),
            "settings file " + large.string() +
                ": larger than 1 MiB; a settings file holds a few short lines");
}

TEST_F(SettingsTest, AFileThatCannotBeReadIsAnErrorWithTheCause) {
  // Permission bits do not stop root from reading, so the expected error would not occur.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const fs::path file = write("[access]\nService = 4711\n", "settings.ini", fs::perms::none);
  const std::string message = errorOf([&file] { Settings::loadFrom(file); });
  EXPECT_EQ(message, "settings file " + file.string() + ": cannot be read (Permission denied)");
}

// The case reported from the field: a commented-out line longer than the old reader's buffer
// handed the code in its tail to the sensor.
TEST_F(SettingsTest, ALongCommentedOutLineNeverGivesACode) {
  // Both comment signs are covered, with the code text placed far behind the start of the line:
  // after 250 hash signs in one line and 4000 blanks in the other.
  useFile(write("[access]\n; " + std::string(250, '#') + " Service = 1234\n" +
                "# old: " + std::string(4000, ' ') + "Maintenace = 5678\n"));
  const Settings::AppSettings settings = Settings::load();
  EXPECT_TRUE(settings.AccessCodes.empty());
  const std::string message = errorOf([] { Settings::accessCode("Service"); });
  EXPECT_NE(message.find("No access code configured for the \"Service\" level"), std::string::npos)
      << message;
  EXPECT_EQ(message.find("1234"), std::string::npos) << message;
}

// ---- access codes handed out --------------------------------------------------------------------

struct AccessCase {
  const char* what;
  std::optional<std::string> file;  // none: no settings file
  // Has no effect when file is none, since nothing is written then.
  fs::perms permissions;
  // Set for this case and unset again after it.
  std::map<std::string, std::string> environment;
  std::string level;
  std::optional<long> code;  // the code handed out, or none for an error
  // Compared in full, so a change of wording in Settings has to be repeated here. Empty when a
  // code is expected.
  std::string message;       // the error, with @FILE for the settings file's path
};

std::vector<AccessCase> accessCases() {
  const std::string codes = "[access]\nService = 4711\nMaintenace = 815\n";
  const fs::perms groupReadable = kOwnerOnly | fs::perms::group_read;
  const fs::perms othersReadable = kOwnerOnly | fs::perms::others_read;
  // Shared by the group and the others case. @FILE occurs twice here, so withFile has to replace
  // more than the first one.
  const std::string exposedService =
      "The access code of the \"Service\" level is refused because @FILE can be read by other "
      "users: restrict the file to its owner (chmod 600 \"@FILE\"), or set the environment "
      "variable KVS_ACCESS_CODE_SERVICE instead";
  // A code from the environment is handed out even beside an exposed file, and a blank code gives
  // the same message as a missing one. "service" is refused although keys in the file ignore case,
  // and the hint then names the proper spelling. "Supervisor" gets no hint about a variable. In
  // the broken file the bad Maintenace line also blocks the valid Service code.
  return {
      {"from a file of its owner", codes, kOwnerOnly, {}, "Service", 4711, ""},
      {"the other level", codes, kOwnerOnly, {}, "Maintenace", 815, ""},
      {"from the environment alone",
       std::nullopt,
       kOwnerOnly,
       {{"KVS_ACCESS_CODE_MAINTENACE", "-3"}},
       "Maintenace",
       -3,
       ""},
      {"a file the group can read",
       codes,
       groupReadable,
       {},
       "Service",
       std::nullopt,
       exposedService},
      {"a file everyone can read",
       codes,
       othersReadable,
       {},
       "Service",
       std::nullopt,
       exposedService},
      {"the environment's code is the user's own",
       codes,
       othersReadable,
       {{"KVS_ACCESS_CODE_SERVICE", "808"}},
       "Service",
       808,
       ""},
      {"a readable file without codes refuses nothing",
       "[links]\nDDDownloadPage = https://x\n",
       othersReadable,
       {{"KVS_ACCESS_CODE_SERVICE", "808"}},
       "Service",
       808,
       ""},
      {"no code for the level",
       "[access]\nService = 4711\n",
       kOwnerOnly,
       {},
       "Maintenace",
       std::nullopt,
       "No access code configured for the \"Maintenace\" level: set \"Maintenace = <code>\" in "
       "the [access] section of @FILE, or the environment variable KVS_ACCESS_CODE_MAINTENACE"},
      {"no settings at all",
       std::nullopt,
       kOwnerOnly,
       {},
       "Service",
       std::nullopt,
       "No access code configured for the \"Service\" level: set \"Service = <code>\" in the "
       "[access] section of @FILE, or the environment variable KVS_ACCESS_CODE_SERVICE"},
      {"a blank code",
       "[access]\nService =\n",
       kOwnerOnly,
       {},
       "Service",
       std::nullopt,
       "No access code configured for the \"Service\" level: set \"Service = <code>\" in the "
       "[access] section of @FILE, or the environment variable KVS_ACCESS_CODE_SERVICE"},
      {"level names are exact",
       codes,
       kOwnerOnly,
       {},
       "service",
       std::nullopt,
       "No access code configured for the \"service\" level: set \"Service = <code>\" in the "
       "[access] section of @FILE, or the environment variable KVS_ACCESS_CODE_SERVICE"},
      {"a level that does not exist",
       codes,
       kOwnerOnly,
       {},
       "Supervisor",
       std::nullopt,
       "No access code configured for the \"Supervisor\" level: set \"Supervisor = <code>\" in "
       "the [access] section of @FILE"},
      {"a broken file",
       "[access]\nService = 4711\nMaintenace = 81 5\n",
       kOwnerOnly,
       {},
       "Service",
       std::nullopt,
       "settings file @FILE, line 3: [access] Maintenace is not a whole number"},
  };
}

std::string withFile(std::string text, const fs::path& file) {
  // The path put in must not contain "@FILE" itself, or the search from the start would find it
  // again without end. The 5 below is the length of the placeholder.
  for (auto at = text.find("@FILE"); at != std::string::npos; at = text.find("@FILE")) {
    text.replace(at, 5, file.string());
  }
  return text;
}

TEST_F(SettingsTest, AccessCodeOfALevel) {
  const fs::path file = folder_ / "settings.ini";
  useFile(file);
  for (const AccessCase& c : accessCases()) {
    SCOPED_TRACE(c.what);
    // The cases share one path, so the file of the previous case has to go first; a case without a
    // file would otherwise read its codes.
    fs::remove(file);
    if (c.file) write(*c.file, "settings.ini", c.permissions);
    for (const auto& [name, value] : c.environment) ::setenv(name.c_str(), value.c_str(), 1);
    if (c.code) {
      // Catching here ties the failure to the current case and lets the loop go on to unset its
      // variables, so one failing case does not disturb the next.
      try {
        EXPECT_EQ(Settings::accessCode(c.level), *c.code);
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
      }
    } else {
      const std::string message = errorOf([&c] { Settings::accessCode(c.level); });
      EXPECT_EQ(message, withFile(c.message, file));
      // "81 5" is the malformed value of the broken file; the other two are the valid codes that a
      // refusal must not give away.
      for (const char* secret : {"4711", "815", "81 5"}) {
        EXPECT_EQ(withoutPath(message, file).find(secret), std::string::npos) << message;
      }
    }
    for (const auto& entry : c.environment) ::unsetenv(entry.first.c_str());
  }
}

// Exposure is no error while loading: load() returns the links and merely lists the level. The
// refusal comes when accessCode() is asked for that level's code.
TEST_F(SettingsTest, LinksStayUsableWhenTheCodesAreRefused) {
  useFile(write("[links]\nDDDownloadPage = https://x\n[access]\nService = 4711\n", "settings.ini",
                kOwnerOnly | fs::perms::others_read));
  const Settings::AppSettings settings = Settings::load();
  EXPECT_EQ(settings.DDDownloadPage, "https://x");
  EXPECT_EQ(settings.ExposedAccessCodes, (std::set<std::string>{"Service"}));
  EXPECT_THROW(Settings::accessCode("Service"), Settings::SettingsError);
}

}  // namespace
