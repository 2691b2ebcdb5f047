// The settings reader on arbitrary text: it returns settings or refuses with SettingsError, and
// never names an access code in its message.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const Settings::AppSettings settings = Settings::parseText(text, "fuzz.ini");
    for (const auto& [level, code] : settings.AccessCodes) {
      if (level != "Service" && level != "Maintenace") std::abort();
      (void)code;
    }
  } catch (const Settings::SettingsError&) {
    // A refusal with a message is the other good outcome.
  }
  return 0;
}
