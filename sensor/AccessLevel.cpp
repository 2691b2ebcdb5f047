// Access levels: the level's code goes into the access-code parameter. The code itself never
// reaches any output: a failure is reported by its kind, never by the link's text.

#include <cstdint>
#include <exception>
#include <vector>
#include <string>

#include "dd/ZandelNames.h"
#include "sensor/ClassDefinition.h"
#include "sensor/ParameterAccess.h"
#include "sensor/ParameterRecipe.h"
#include "settings/Settings.h"

namespace ClassDefinition {
namespace {

using Outcome = AccessLevelResult::Outcome;

// Why the code could not be written, from what WriteMB threw.
AccessLevelResult failureOf(const Sensor& sensor, const std::exception& failure) {
  AccessLevelResult result;
  const auto* link = dynamic_cast<const Modbus::LinkError*>(&failure);
  if (link != nullptr && link->fromTheLine()) {
    result.outcome = link->kind() == Modbus::LinkError::Kind::ExceptionAnswer
                         ? Outcome::Refused
                         : Outcome::LineFailed;
    result.lineFailure = *link;
    return result;
  }
  result.outcome = Outcome::NotWritable;
  try {
    const ParameterRecipe parameter =
        recipeOf(detail::description(sensor), ZandelNames::PreDefZandelNameRTA.ENTERACCESSCODE);
    if (!parameter.address) result.outcome = Outcome::NoParameter;
  } catch (const std::exception&) {
    // The description cannot be read now: WriteMB's failure says no more.
  }
  return result;
}

}  // namespace

AccessLevelResult Sensor::enterAccessLevel(const std::string& level) {
  // Outside the guard: with no code configured the operation fails with the settings' message.
  return enterAccessCode(Settings::accessCode(level));
}

AccessLevelResult Sensor::enterAccessCode(long code) {
  try {
    WriteMB(ZandelNames::PreDefZandelNameRTA.ENTERACCESSCODE,
            RegisterValue{static_cast<std::int64_t>(code)});
    return {};
  } catch (const std::exception& failure) {
    return failureOf(*this, failure);
  }
}

void Sensor::SetToService() {
  for (const std::string& line : Lines::accessLevel("Service", enterAccessLevel("Service")))
    writeLine(line);
}

void Sensor::SetToMaintenance() {
  for (const std::string& line : Lines::accessLevel("Maintenace", enterAccessLevel("Maintenace")))
    writeLine(line);
}

std::vector<std::string> Lines::accessLevel(const std::string& level,
                                            const AccessLevelResult& result) {
  if (result.outcome == AccessLevelResult::Outcome::Reached) return {"Set to " + level};
  if (level == "Service")
    return {"Failed to set sensor to Service level", "Sensor is possible already in Service level"};
  return {"Failed to set sensor to " + level};
}

}  // namespace ClassDefinition
