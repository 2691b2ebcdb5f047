#include "link/ValueConversion.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

namespace Modbus::detail {
namespace {

[[noreturn]] void conversionFailure(const std::string& what) {
  throw LinkError(LinkError::Kind::Conversion, what);
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::optional<double> parseNumber(std::string_view text) {
  text = trimmed(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double number = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return number;
}

std::optional<std::int64_t> parseWholeNumber(std::string_view text) {
  text = trimmed(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return number;
}

std::int64_t checkedRange(std::int64_t number, std::int64_t lowest, std::int64_t highest) {
  if (number < lowest || number > highest) {
    conversionFailure("Value " + std::to_string(number) + " does not fit the data type");
  }
  return number;
}

}  // namespace

double toFloatingPoint(const RegisterValue& value) {
  if (const auto* whole = std::get_if<std::int64_t>(&value)) return static_cast<double>(*whole);
  if (const auto* number = std::get_if<double>(&value)) return *number;
  if (const auto* text = std::get_if<std::string>(&value)) {
    if (const auto number = parseNumber(*text)) return *number;
    conversionFailure("Text \"" + *text + "\" is no number");
  }
  conversionFailure("A register list is no number");
}

std::int64_t toWholeNumber(const RegisterValue& value, std::int64_t lowest, std::int64_t highest) {
  if (const auto* whole = std::get_if<std::int64_t>(&value)) {
    return checkedRange(*whole, lowest, highest);
  }
  if (const auto* number = std::get_if<double>(&value)) {
    const double cut = std::trunc(*number);
    if (!std::isfinite(cut) || cut < static_cast<double>(lowest) ||
        cut > static_cast<double>(highest)) {
      conversionFailure("Value " + toText(value) + " does not fit the data type");
    }
    return static_cast<std::int64_t>(cut);
  }
  if (const auto* text = std::get_if<std::string>(&value)) {
    if (const auto number = parseWholeNumber(*text)) return checkedRange(*number, lowest, highest);
    conversionFailure("Text \"" + *text + "\" is no whole number");
  }
  conversionFailure("A register list is no whole number");
}

std::uint16_t toSingleRegister(const RegisterValue& value) {
  std::int64_t whole = 0;
  if (const auto* exact = std::get_if<std::int64_t>(&value)) {
    whole = *exact;
  } else if (const auto* number = std::get_if<double>(&value); number && std::isfinite(*number) &&
                                                               std::trunc(*number) == *number &&
                                                               std::fabs(*number) < 1e6) {
    whole = static_cast<std::int64_t>(*number);
  } else {
    conversionFailure("Value " + toText(value) + " is not a 16-bit register value");
  }
  checkedRange(whole, -32768, 65535);
  return static_cast<std::uint16_t>(whole & 0xFFFF);
}

Registers textToRegisters(const std::string& text, long count) {
  Registers registers(static_cast<std::size_t>(count), 0x2020);
  const std::size_t usable = std::min(text.size(), registers.size() * 2);
  for (std::size_t i = 0; i < usable; ++i) {
    const auto byte = static_cast<std::uint16_t>(static_cast<unsigned char>(text[i]));
    auto& reg = registers[i / 2];
    reg = (i % 2 == 0) ? static_cast<std::uint16_t>((reg & 0x00FF) | byte << 8)
                       : static_cast<std::uint16_t>((reg & 0xFF00) | byte);
  }
  return registers;
}

std::string registersToText(const Registers& registers) {
  std::string text;
  text.reserve(registers.size() * 2);
  for (const auto reg : registers) {
    text.push_back(static_cast<char>(reg >> 8));
    text.push_back(static_cast<char>(reg & 0xFF));
  }
  return text;
}

}  // namespace Modbus::detail
