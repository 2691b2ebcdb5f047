#include "link/RegisterValue.h"

#include <array>
#include <charconv>

namespace Modbus {
namespace {

std::string shortest(double value) {
  std::array<char, 64> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), result.ptr);
}

struct TextOf {
  std::string operator()(std::int64_t value) const { return std::to_string(value); }
  std::string operator()(double value) const { return shortest(value); }
  std::string operator()(const std::string& value) const { return value; }
  std::string operator()(const Registers& values) const {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) text += ", ";
      text += std::to_string(values[i]);
    }
    return text + "]";
  }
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
