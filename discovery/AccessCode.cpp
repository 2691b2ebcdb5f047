// The access code of a level, from the installation's settings. There is no built-in code: a
// level without a configured code is an error that tells where to configure it, and so is a code
// in a settings file that other users can read.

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
  // As with other password files: a secret that other users can read is refused, not used.
  if (settings.ExposedAccessCodes.count(AccessLevel) != 0) {
    throw std::runtime_error("The access code of the \"" + AccessLevel +
                             "\" level is refused because " +
                             Settings::exposedAccessCodeAdvice(AccessLevel));
  }
  return found->second;
}

}  // namespace SupportFunctions
