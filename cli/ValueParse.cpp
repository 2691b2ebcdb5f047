#include "cli/ValueParse.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "link/Modbus.h"

namespace Cli {

namespace {

std::optional<std::int64_t> wholeNumber(const std::string& text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc{} || stop != end || text.empty()) return std::nullopt;
  return value;
}

std::optional<double> number(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc{} || stop != end || text.empty()) return std::nullopt;
  return value;
}

[[noreturn]] void doesNotFit(const std::string& text, const std::string& type,
                             const std::string& why) {
  throw std::invalid_argument("The value \"" + text + "\" does not fit the data type \"" + type +
                              "\": " + why);
}

std::int64_t wholeIn(const std::string& text, const std::string& type, std::int64_t low,
                     std::int64_t high) {
  const auto value = wholeNumber(text);
  if (!value) doesNotFit(text, type, "not a whole number");
  if (*value < low || *value > high)
    doesNotFit(text, type, "outside " + std::to_string(low) + " to " + std::to_string(high));
  return *value;
}

}  // namespace

Modbus::RegisterValue parseValueFor(const std::optional<std::string>& dataType,
                                    const std::optional<std::string>& length,
                                    const std::string& text) {
  const std::string type = dataType.value_or("");
  if (type == "float") {
    const auto value = number(text);
    if (!value) doesNotFit(text, type, "not a number");
    if (std::isfinite(*value) && std::fabs(*value) > 3.4028234663852886e38)
      doesNotFit(text, type, "too large for a 32-bit float");
    return *value;
  }
  if (type == "string") {
    if (length) {
      const auto count = number(*length);
      if (count) {
        const long capacity = 2 * Modbus::registerCount(*count);
        if (long(text.size()) > capacity)
          doesNotFit(text, type, "longer than " + std::to_string(capacity) + " characters");
      }
    }
    return text;
  }
  if (type == "int32") return wholeIn(text, type, INT32_MIN, INT32_MAX);
  if (type == "uint32") return wholeIn(text, type, 0, UINT32_MAX);
  // "rawdata" and every other name: written as one plain register.
  return wholeIn(text, type.empty() ? "register" : type, 0, 0xFFFF);
}

}  // namespace Cli
