/*
 * Compares an identifier, exactly and with case, with a fixed pair of names that is built on the
 * first call and shared by later ones.
 */
#include "sensor/AccessCodeParameters.h"

#include "dd/ZandelNames.h"

namespace ClassDefinition {

const std::array<std::string, 2>& accessCodeParameters() {
  static const std::array<std::string, 2> identifiers{
      ZandelNames::PreDefZandelNameRTA.ENTERACCESSCODE,
      ZandelNames::PreDefZandelNameNPX.AccessCode};
  return identifiers;
}

bool isAccessCodeParameter(const std::optional<std::string>& identifier) {
  // A parameter without an identifier matches neither name.
  if (!identifier) return false;
  for (const std::string& id : accessCodeParameters())
    if (*identifier == id) return true;
  return false;
}

}  // namespace ClassDefinition
