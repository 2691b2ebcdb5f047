#pragma once
// Settings supplied by the installation: the two download pages of the instructions window and
// the access codes of the two access levels.
//
// File: INI, read with inih, at $KVS_SCANNER_SETTINGS if set, otherwise
// $XDG_CONFIG_HOME/kvs-scanner/settings.ini (~/.config/kvs-scanner/settings.ini when
// XDG_CONFIG_HOME is unset).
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

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

namespace Settings {

struct AppSettings {
  std::string DriverDownloadPage = "https://ftdichip.com/drivers/";
  std::string DDDownloadPage = "https://www.korvane.com/download/devicedescriptions/?lang=en";
  // Access code by level name ("Service", "Maintenace"); a level without a code is absent.
  std::map<std::string, long> AccessCodes;
  // Levels whose code was taken from a settings file that users other than its owner may read
  // (POSIX group/other read permission). getAccessCode refuses such a code until the file is
  // restricted to its owner or the environment supplies the code.
  std::set<std::string> ExposedAccessCodes;
};

// A settings file that exists but cannot be parsed, or an access code that is not a whole number.
// The message names the file and line, never a code's value.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::filesystem::path settingsFilePath();
AppSettings load();                                       // settingsFilePath() + environment
AppSettings loadFrom(const std::filesystem::path& file);  // that file + environment

// Where a person fills in the access code of `level`: for the "no code configured" message.
std::string accessCodeSettingHint(const std::string& level);

// What a person does about a code of `level` that stands in a settings file other users can read.
std::string exposedAccessCodeAdvice(const std::string& level);

}  // namespace Settings
