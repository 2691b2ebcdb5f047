// Corrections for sensors that send the bytes of each register swapped, the byte-order
// reference and its limits, and two small number conversions.

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/Numbers.h"
#include "common/SystemText.h"
#include "common/Text.h"
#include "dd/ZandelNames.h"
#include "discovery/ByteOrder.h"
#include "discovery/SupportFunctions.h"
#include "sensor/SensorValue.h"

namespace SupportFunctions {

namespace {

bool isOrder(const ByteOrderValue& order, int code) {
  const int* number = std::get_if<int>(&order);
  return number != nullptr && *number == code;
}

std::string swapCharacterPairs(std::string text) {
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) std::swap(text[i], text[i + 1]);
  return text;
}

// Decimal places of the shortest text that reads back as `example`; empty without a point.
// The shortest form may be written with an exponent ("1.5e-05"): the characters after the point
// are counted as they stand, exponent included.
std::optional<int> decimalsOf(double example) {
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, example);
  if (written.ec != std::errc()) return std::nullopt;
  const std::string_view shown(text, written.ptr);
  const auto point = shown.find('.');
  if (point == std::string_view::npos) return std::nullopt;
  const auto after = shown.substr(point + 1);
  return static_cast<int>(after.substr(0, after.find('.')).size());
}

}  // namespace

bool withinLimits(double value, double min, double max) {
  return value >= min && value <= max;
}

std::variant<double, std::string> referenceLimit(const XMLReadDD::Description& dd,
                                                 const std::string& id, const char* attribute) {
  const auto text = dd.getParameterAttributeZandel(id, "Properties", attribute);
  if (!text) {
    const bool known = dd.getParameterAttributeZandel(id, "ModbusOptions", "ZandelName").has_value();
    return known ? std::string("parameter \"") + id + "\" has no " + attribute
                 : "no parameter \"" + id + "\"";
  }
  // Blanks around the number are allowed.
  const auto number = Numbers::parseDecimal(*text);
  if (number && !std::isnan(*number)) return *number;
  return std::string(attribute) + " \"" + Text::escapeControl(*text) + "\" of \"" + id +
         "\" is not a number";
}

std::optional<ByteOrderReference> referenceOf(const XMLReadDD::Description& dd) {
  std::vector<std::string> candidates;
  const std::string name =
      SystemText::utf8FromPath(SystemText::pathFromUtf8(dd.path()).filename());
  if (const auto cut = cutTypeAndVersion(name))
    if (const auto ids = detectionIdentifiers(cut->type, cut->version))
      candidates.push_back(ids->float0);
  candidates.push_back(ZandelNames::PreDefZandelNameNPX.Float0);
  candidates.push_back(ZandelNames::PreDefZandelNameRTA.FLOAT0);
  try {
    for (const std::string& id : candidates) {
      if (ClassDefinition::parameterType(dd, id) != "float") continue;
      const auto min = referenceLimit(dd, id, "Min");
      const auto max = referenceLimit(dd, id, "Max");
      if (!std::holds_alternative<double>(min) || !std::holds_alternative<double>(max)) continue;
      return ByteOrderReference{id, std::get<double>(min), std::get<double>(max)};
    }
  } catch (const std::exception&) {
    // A description that cannot be read names no reference.
  }
  return std::nullopt;
}

OrderFit fitInEveryOrder(const Modbus::Registers& registers, const ByteOrderReference& reference) {
  OrderFit fit;
  for (int order = 0; order <= 3; ++order) {
    const RegisterValue value = Modbus::decodeRead("float", registers, order);
    const double* number = std::get_if<double>(&value);
    fit.values.push_back(number ? std::optional<double>(*number) : std::nullopt);
    if (number && !fit.fitting && reference.fits(*number)) fit.fitting = order;
  }
  return fit;
}

RegisterValue UseByteOrderOnData(const RegisterValue& Data, const ByteOrderValue& ByteOrder) {
  if (isOrder(ByteOrder, 3) || isOrder(ByteOrder, 0)) return Data;
  // Texts always travel register by register, so any other order (a marker text included)
  // means the sensor sent each register's two characters swapped.
  if (const auto* text = std::get_if<std::string>(&Data)) return swapCharacterPairs(*text);
  if (isOrder(ByteOrder, 1) || isOrder(ByteOrder, 2)) {
    // A swapped 16-bit register holds the value in its upper byte. >> on a negative number
    // rounds towards minus infinity, as the division wants.
    if (const auto* whole = std::get_if<std::int64_t>(&Data)) return *whole >> 8;
    throw std::invalid_argument("byte order " + std::to_string(std::get<int>(ByteOrder)) +
                                " cannot correct a value that is not a whole number");
  }
  return Data;
}

std::int64_t swapBytes(std::int64_t value) {
  return ((value & 255) << 8) + (value >> 8);
}

double SmartRounding(double ExampleNumber, double Number) {
  const auto decimals = decimalsOf(ExampleNumber);
  if (!decimals || !std::isfinite(Number)) return Number;
  // The fixed-precision text is correctly rounded from the exact binary value, exact halves to
  // the even digit (0.125 -> "0.12", 0.375 -> "0.38"); reading it back gives the nearest double.
  char text[512];
  const auto written =
      std::to_chars(text, text + sizeof text, Number, std::chars_format::fixed, *decimals);
  if (written.ec != std::errc()) return Number;
  double rounded = Number;
  const auto read = std::from_chars(text, written.ptr, rounded);
  return read.ec == std::errc() ? rounded : Number;
}

}  // namespace SupportFunctions
