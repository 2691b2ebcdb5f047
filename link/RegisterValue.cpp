/*
 * Turns variant values into text by visiting them with one overload per alternative; both toText
 * functions share that visitor, and doubles pass through shortest, which picks the precision
 * before std::to_chars writes the digits.
 */
#include "link/RegisterValue.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace Modbus {
namespace {

template <class Number>
std::string shortestOf(Number value) {
  std::array<char, 64> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), result.ptr);
}

// Sensors send single-precision values: one that a float holds exactly is written as that float
// (998.2, not 998.2000122070312), which still reads back as the same value.
std::string shortest(double value) {
  // A finite double beyond the float range must not reach the cast, whose result would be
  // undefined.
  if (std::isfinite(value) && std::fabs(value) <= std::numeric_limits<float>::max()) {
    const auto single = static_cast<float>(value);
    if (static_cast<double>(single) == value) return shortestOf(single);
  }
  return shortestOf(value);
}

struct TextOf {
  std::string operator()(std::int64_t value) const { return std::to_string(value); }
  std::string operator()(double value) const { return shortest(value); }
  std::string operator()(const std::string& value) const { return value; }
  // An empty list gives "[]".
  std::string operator()(const Registers& values) const {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) text += ", ";
      text += std::to_string(values[i]);
    }
    return text + "]";
  }
  // Needed for StopBitsValue: without it an int would convert equally well to std::int64_t and
  // double, and the call would be ambiguous.
  std::string operator()(int value) const { return std::to_string(value); }
};

}  // namespace

std::string toText(const RegisterValue& value) {
  return std::visit(TextOf{}, value);
}

std::string toText(const StopBitsValue& value) {
  return std::visit(TextOf{}, value);
}

}  // namespace Modbus
