#include "sensor/AccessCodeParameters.h"

#include "dd/ZandelNames.h"

namespace ClassDefinition {

bool isAccessCodeParameter(const std::optional<std::string>& identifier) {
  return identifier && (*identifier == ZandelNames::PreDefZandelNameRTA.ENTERACCESSCODE ||
                        *identifier == ZandelNames::PreDefZandelNameNPX.AccessCode);
}

}  // namespace ClassDefinition
