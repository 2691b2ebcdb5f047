// The access code of a level, from the installation's settings. There is no built-in code: a
// level without a configured code is an error that tells where to configure it, and so is a code
// in a settings file that other users can read.

#include <cctype>
#include <stdexcept>
#include <string>

#include "discovery/SupportFunctions.h"
#include "settings/Settings.h"

namespace SupportFunctions {

long getAccessCode(const Sensor& /*sensor*/, const std::string& AccessLevel) {
  const Settings::AppSettings settings = Settings::load();
  const auto found = settings.AccessCodes.find(AccessLevel);
  if (found == settings.AccessCodes.end()) {
    throw std::runtime_error("No access code configured for the \"" + AccessLevel +
                             "\" level: set " + Settings::accessCodeSettingHint(AccessLevel));
  }
  if (settings.ExposedAccessCodes.count(AccessLevel) != 0) {
    const std::string file = Settings::settingsFilePath().string();
    std::string variable = "KVS_ACCESS_CODE_" + AccessLevel;
    for (char& c : variable) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    throw std::runtime_error("The access codes in " + file +
                             " can be read by other users: restrict the file to its owner "
                             "(chmod 600 " +
                             file + ") or set the environment variable " + variable + " instead");
  }
  return found->second;
}

}  // namespace SupportFunctions
