#pragma once
// Settings supplied by the installation: the two download pages of the instructions window and
// the access codes of the two access levels.
//
// File: INI at $KVS_SCANNER_SETTINGS if set, otherwise $XDG_CONFIG_HOME/kvs-scanner/settings.ini
// (~/.config/kvs-scanner/settings.ini when XDG_CONFIG_HOME is unset).
//
//   [links]
//   DriverDownloadPage = https://ftdichip.com/drivers/
//   DDDownloadPage = https://www.korvane.com/download/devicedescriptions/?lang=en
//   [access]
//   Service = <whole number>
//   Maintenace = <whole number>
//
// Environment variables override the file: KVS_DRIVER_DOWNLOAD_PAGE, KVS_DD_DOWNLOAD_PAGE,
// KVS_ACCESS_CODE_SERVICE, KVS_ACCESS_CODE_MAINTENACE. A missing file means defaults only.
// Access codes have no default and are never written to any output. A file holding access
// codes belongs to its owner alone (chmod 600), as with other password files.
//
// The file format, line by line (lines may be of any length):
// - blank lines, and comment lines whose first character other than blanks is ';' or '#';
// - "[name]" starts a section; blanks around the name do not count, text after ']' is ignored;
// - "key = value" or "key: value" (the first '=' or ':' separates); blanks around key and value
//   do not count; a ';' that follows a blank ends the value (an inline comment), a '#' does not
//   (it belongs to web addresses);
// - section and key names match without regard to letter case; keys outside [links] and
//   [access], and keys these sections do not know, are ignored; the last line for a key wins;
// - a blank access code means "no code for this level", a blank page means the default page;
// - an indented line after a key line (blank and comment lines between do not count; a section
//   line does) continues that key: its text, up to an inline comment, is a new value of the key;
// - a UTF-8 byte order mark at the start is skipped; CR LF line ends are accepted.
// Refused, with the file and the line: any other line, a code that is not a whole number, a page
// holding control characters or bytes that are not UTF-8, a NUL byte, UTF-16 text, a file that is
// not a regular file, and a file larger than kMaxSettingsFileBytes.

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Settings {

struct AppSettings {
  std::string DriverDownloadPage = "https://ftdichip.com/drivers/";
  std::string DDDownloadPage = "https://www.korvane.com/download/devicedescriptions/?lang=en";
  // Access code by level name ("Service", "Maintenace"); a level without a code is absent.
  std::map<std::string, long> AccessCodes;
  // Levels whose code was taken from a settings file that users other than its owner may read
  // (POSIX group/other read permission). accessCode refuses such a code until the file is
  // restricted to its owner or the environment supplies the code.
  std::set<std::string> ExposedAccessCodes;
};

// A settings file that exists but cannot be used (not a regular file, too large, unreadable, a
// line that cannot be parsed), an access code that is not a whole number, or an access code that
// cannot be given out. The message names the file and line, never a code's value.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A settings file holds a few short lines; a larger one is refused before it is parsed.
inline constexpr std::uintmax_t kMaxSettingsFileBytes = 1024 * 1024;

std::filesystem::path settingsFilePath();
AppSettings load();                                       // settingsFilePath() + environment
AppSettings loadFrom(const std::filesystem::path& file);  // that file + environment

// The settings written in `text`, the whole contents of a settings file, over the defaults. Pure:
// it reads no file and no environment, and marks no code as exposed. Errors are SettingsError
// messages that begin with `nameForMessages` (control characters escaped), e.g.
// "settings file /etc/kvs.ini, line 7: ...". Any text is accepted as input, however long or
// malformed; the result is a value or a SettingsError, nothing else.
AppSettings parseText(std::string_view text, const std::string& nameForMessages);

// The access code of `level` ("Service" or "Maintenace", exactly) from load(). Throws
// SettingsError when the settings cannot be read, when no code is configured for the level (the
// message names the setting to fill in) and when the code stands in a settings file that other
// users can read (the message says how to restrict the file). No message holds the code.
long accessCode(const std::string& level);

// Where a person fills in the access code of `level`: for the "no code configured" message.
std::string accessCodeSettingHint(const std::string& level);

// What a person does about a code of `level` that stands in a settings file other users can read.
std::string exposedAccessCodeAdvice(const std::string& level);

}  // namespace Settings
