// Fuzz target: the sensor file reader fed arbitrary bytes, as a damaged or hostile sensor file, a
// scan's output or a backup file holds them. No file system: the bytes go straight to the parser.
//
// Checked on every run: the reader either refuses the bytes with a SensorFileError (any other
// failure is a finding) or gives entries whose file text, read again, gives the same file text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "session/SensorFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<Work::FoundSensor> sensors;
  try {
    sensors = Work::parseSensorFile(bytes);
  } catch (const Work::SensorFileError&) {
    return 0;
  }
  if (sensors.empty()) return 0;
  const std::string text = Work::sensorFileText(sensors);
  try {
    if (Work::sensorFileText(Work::parseSensorFile(text)) != text) std::abort();
  } catch (const Work::SensorFileError&) {
    std::abort();
  }
  return 0;
}
