// The access code of a level, from the installation's settings (see Settings::accessCode).

#include "discovery/SupportFunctions.h"
#include "settings/Settings.h"

namespace SupportFunctions {

long getAccessCode(const Sensor& /*sensor*/, const std::string& AccessLevel) {
  return Settings::accessCode(AccessLevel);
}

}  // namespace SupportFunctions
