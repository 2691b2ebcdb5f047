// Access levels: the level's code goes into the access-code parameter. The code itself never
// reaches any output: a failed write reports only the fixed failure lines, never the link's text.

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>

#include "dd/ZandelNames.h"
#include "sensor/ClassDefinition.h"
#include "settings/Settings.h"

namespace ClassDefinition {
namespace {

void enterAccessCode(Sensor& sensor, const std::string& level, const char* successLine,
                     std::initializer_list<const char*> failureLines) {
  // Outside the guard: with no code configured the operation fails with the settings' message.
  const long code = Settings::accessCode(level);
  try {
    sensor.WriteMB(ZandelNames::PreDefZandelNameRTA.ENTERACCESSCODE,
                   RegisterValue{static_cast<std::int64_t>(code)});
    sensor.writeLine(successLine);
  } catch (const std::exception&) {
    for (const char* line : failureLines) sensor.writeLine(line);
  }
}

}  // namespace

void Sensor::SetToService() {
  enterAccessCode(
      *this, "Service", "Set to Service",
      {"Failed to set sensor to Service level", "Sensor is possible already in Service level"});
}

void Sensor::SetToMaintenance() {
  enterAccessCode(*this, "Maintenace", "Set to Maintenace", {"Failed to set sensor to Maintenace"});
}

}  // namespace ClassDefinition
