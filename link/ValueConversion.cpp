/*
 * Turns the variant a caller hands over into the number or registers that a write needs, and
 * registers back into text. The numeric conversions try the alternatives of RegisterValue in turn,
 * and what none of them accepts ends in conversionFailure. Nothing here keeps state between calls.
 */
#include "link/ValueConversion.h"

#include <algorithm>
#include <cmath>

#include "common/Numbers.h"
#include "common/Text.h"

namespace Modbus::detail {
namespace {

[[noreturn]] void conversionFailure(const std::string& what) {
  throw LinkError(LinkError::Kind::Conversion, what);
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
    if (const auto number = Numbers::parseDecimal(*text)) return *number;
    conversionFailure("Text \"" + Text::escapeControl(*text) + "\" is no number");
  }
  conversionFailure("A register list is no number");
}

std::int64_t toWholeNumber(const RegisterValue& value, std::int64_t lowest, std::int64_t highest) {
  if (const auto* whole = std::get_if<std::int64_t>(&value)) {
    return checkedRange(*whole, lowest, highest);
  }
  if (const auto* number = std::get_if<double>(&value)) {
    // The fraction is cut before the range test, so with limits 0 to 255 the value 255.9 is
    // accepted as 255.
    if (const auto whole = Numbers::wholeValue(std::trunc(*number), lowest, highest)) return *whole;
    conversionFailure("Value " + toText(value) + " does not fit the data type");
  }
  if (const auto* text = std::get_if<std::string>(&value)) {
    if (const auto number = Numbers::parseWhole(*text))
      return checkedRange(*number, lowest, highest);
    conversionFailure("Text \"" + Text::escapeControl(*text) + "\" is no whole number");
  }
  conversionFailure("A register list is no whole number");
}

std::uint16_t toSingleRegister(const RegisterValue& value) {
  // Stays empty for a text or a register list, which therefore fail below.
  std::optional<std::int64_t> whole;
  if (const auto* exact = std::get_if<std::int64_t>(&value)) {
    whole = *exact;
  } else if (const auto* number = std::get_if<double>(&value)) {
    whole = Numbers::wholeValue(*number, -32768, 65535);
  }
  if (!whole) conversionFailure("Value " + toText(value) + " is not a 16-bit register value");
  checkedRange(*whole, -32768, 65535);
  // The mask keeps the low 16 bits: -1 becomes 0xFFFF, the same register as 65535, and -32768
  // becomes 0x8000.
  return static_cast<std::uint16_t>(*whole & 0xFFFF);
}

Registers textToRegisters(const std::string& text, long count) {
  // Filling with blanks up front supplies the padding: "ABC" in two registers gives 0x4142 and
  // 0x4320. `count` must not be negative, as the cast would make it a huge size.
  Registers registers(static_cast<std::size_t>(count), 0x2020);
  const std::size_t usable = std::min(text.size(), registers.size() * 2);
  for (std::size_t i = 0; i < usable; ++i) {
    // Without the step through unsigned char, a character above 0x7F would be sign-extended where
    // char is signed, and its high bits would spoil the other half of the register.
    const auto byte = static_cast<std::uint16_t>(static_cast<unsigned char>(text[i]));
    auto& reg = registers[i / 2];
    reg = (i % 2 == 0) ? static_cast<std::uint16_t>((reg & 0x00FF) | byte << 8)
                       : static_cast<std::uint16_t>((reg & 0xFF00) | byte);
  }
  return registers;
}

// Padding is not removed: "ABC" written to two registers comes back with a blank at its end.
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
