// Byte order, stop bits and parity of the sensor found by the search; ends the search.

#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "discovery/ByteOrder.h"
#include "discovery/SupportFunctions.h"

namespace SupportFunctions {

namespace {

constexpr const char* kByteOrderNote = "Error - Failed to read ByteOrder\n";
constexpr const char* kStopBitNote = "Error - Failed to read StopBit ";

// Texts and register lists are no numbers: they cannot be compared with limits or codes.
std::optional<double> asNumber(const RegisterValue& value) {
  if (const auto* whole = std::get_if<std::int64_t>(&value)) return static_cast<double>(*whole);
  if (const auto* fraction = std::get_if<double>(&value)) return *fraction;
  return std::nullopt;
}

// Orders 0 to 3 until Float0 lies within its limits (both included; NaN never does). No order in
// range leaves 3, the last one tried. True where an order's value lay in range.
bool detectByteOrder(Sensor& sensor) {
  try {
    const std::string float0 = sensor.DDLoactionFloat0;
    for (int order = 0; order <= 3; ++order) {
      sensor.ByteOrder = order;
      const auto value = asNumber(sensor.ReadMB(float0));
      if (!value) throw std::invalid_argument("Float0 is not a number");
      if (withinLimits(*value, sensor.Float0Min, sensor.Float0Max)) return true;
    }
  } catch (...) {
    sensor.Exceptionmessage.append(kByteOrderNote);
    sensor.ByteOrder = std::string(Modbus::kByteOrderMarker);
  }
  return false;
}

RegisterValue readCorrected(Sensor& sensor, const std::string& identifier) {
  return UseByteOrderOnData(sensor.ReadMB(identifier), sensor.ByteOrder);
}

// First choice: the stop-bits parameter, the whole number 0 or 1 (an index into the list, so a
// floating-point 1.0 does not count). False where it cannot decide.
bool detectStopBits(Sensor& sensor, const std::vector<int>& list_StopBits) {
  try {
    const auto value = readCorrected(sensor, sensor.DDLocationStopBits);
    const auto* whole = std::get_if<std::int64_t>(&value);
    if (whole != nullptr && (*whole == 0 || *whole == 1)) {
      sensor.StopBits = list_StopBits.at(static_cast<std::size_t>(*whole));
      return true;
    }
  } catch (...) {
    // Second choice decides.
  }
  return false;
}

// Second choice: the combined parity-and-stop-bits parameter. Throws when it cannot be read.
void detectParityAndStopBits(Sensor& sensor) {
  const auto value = asNumber(readCorrected(sensor, sensor.DDLocationParityANDStopBits));
  struct Framing {
    const char* parity;
    int stopBits;
  };
  static constexpr Framing table[] = {{"N", 2}, {"E", 1}, {"O", 1}, {"N", 1}};
  for (int code = 0; code < 4; ++code) {
    if (value == static_cast<double>(code)) {
      sensor.Parity = std::string(table[code].parity);
      sensor.StopBits = table[code].stopBits;
      return;
    }
  }
  // Any other value keeps what the search found.
}

void detectFraming(Sensor& sensor, const std::vector<int>& list_StopBits) {
  try {
    if (!detectStopBits(sensor, list_StopBits)) detectParityAndStopBits(sensor);
  } catch (...) {
    sensor.Exceptionmessage.append(kStopBitNote);
    sensor.StopBits = std::string(Modbus::kStopBitsMarker);
  }
}

}  // namespace

void findDeviceSetting(Sensor& sensor, const std::vector<int>& list_StopBits) {
  detectDeviceSetting(sensor, list_StopBits);
}

DetectedSettings detectDeviceSetting(Sensor& sensor, const std::vector<int>& list_StopBits) {
  DetectedSettings detected;
  detected.byteOrderConfirmed = detectByteOrder(sensor);
  sensor.Device = std::get<std::string>(UseByteOrderOnData(sensor.Device.get(), sensor.ByteOrder));
  detectFraming(sensor, list_StopBits);
  // Raising the flag hands every field written above to the window thread.
  sensor.StopSearch.store(1, std::memory_order_release);
  sensor.Disconnect();
  return detected;
}

}  // namespace SupportFunctions
