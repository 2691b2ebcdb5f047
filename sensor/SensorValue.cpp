/*
 * Translates register values between the form on the bus and the form that is meant, where the
 * byte order exchanges the two bytes of a register, and words notes about texts and register lists
 * that came out short. meantValue serves reading and wireValue writing; both change just texts and
 * plain registers and hand other values through. The type name they depend on can come from
 * parameterType, while the two notes look at lengths alone.
 */
#include "sensor/SensorValue.h"

#include <cmath>
#include <cstdint>
#include <exception>

#include "link/Link.h"

namespace ClassDefinition {
namespace {

bool isText(const std::string& type) {
  return type == "string";
}

// One plain 16-bit register: every type but the 32-bit ones, texts and register lists.
bool isPlainRegister(const std::string& type) {
  return !Modbus::usesByteOrder(type) && !isText(type) && type != "rawdata";
}

// "ABCD" becomes "BADC"; an odd last character has no partner and stays, so "ABC" becomes "BAC".
// Testing i + 1 keeps an empty text from wrapping below zero.
std::string exchangedPairs(std::string text) {
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) std::swap(text[i], text[i + 1]);
  return text;
}

// 4660 (0x1234) becomes 13330 (0x3412). The result is unsigned: -2 (0xFFFE) becomes 65279
// (0xFEFF).
std::int64_t exchangedBytes(std::int64_t value) {
  const auto bits = static_cast<std::uint16_t>(value);
  return static_cast<std::int64_t>(static_cast<std::uint16_t>(bits << 8 | bits >> 8));
}

// A register's value as a whole number within what a register write takes (-32768 to 65535).
std::optional<std::int64_t> registerNumber(const Modbus::RegisterValue& value) {
  std::int64_t whole = 0;
  if (const auto* number = std::get_if<std::int64_t>(&value)) {
    whole = *number;
  } else if (const auto* real = std::get_if<double>(&value)) {
    // The negated comparison also refuses NaN, and the bound comes before the cast because
    // converting a double too large for the integer is undefined. 2.5 is refused here, -40000.0 by
    // the range check below.
    if (!(std::fabs(*real) <= 65535.0) || std::trunc(*real) != *real) return std::nullopt;
    whole = static_cast<std::int64_t>(*real);
  } else {
    return std::nullopt;
  }
  if (whole < -32768 || whole > 65535) return std::nullopt;
  return whole;
}

}  // namespace

bool exchangesRegisterBytes(const Modbus::ByteOrderValue& byteOrder) {
  const int* code = std::get_if<int>(&byteOrder);
  return code != nullptr && (*code == 1 || *code == 2);
}

// Identifier first, then name, like ReadMB; the identifier counts as found when it has an address.
// A failed lookup gives the empty name, not an exception.
std::string parameterType(const XMLReadDD::Description& dd, const std::string& key) {
  try {
    if (dd.getParameterAttributeZandel(key, "ModbusOptions", "Address"))
      return dd.getParameterAttributeZandel(key, nullptr, "Type").value_or(std::string{});
    return dd.getParameterAttribute(key, nullptr, "Type").value_or(std::string{});
  } catch (const std::exception&) {
    return {};
  }
}

// With byte order 1 a plain register read as 256 (0x0100) gives 1. An exchanged number comes back
// as an integer even if it was read as a double.
Modbus::RegisterValue meantValue(const std::string& type, const Modbus::RegisterValue& read,
                                 const Modbus::ByteOrderValue& byteOrder) {
  if (!exchangesRegisterBytes(byteOrder)) return read;
  if (isText(type)) {
    if (const auto* text = std::get_if<std::string>(&read)) return exchangedPairs(*text);
    return read;
  }
  if (isPlainRegister(type)) {
    if (const auto number = registerNumber(read)) return exchangedBytes(*number);
  }
  return read;
}

Modbus::RegisterValue wireValue(const std::string& type, const Modbus::RegisterValue& meant,
                                const Modbus::ByteOrderValue& byteOrder, long registers) {
  if (!exchangesRegisterBytes(byteOrder)) return meant;
  if (isText(type)) {
    // A negative count cast to size_t would ask for an enormous text.
    if (registers < 0) return meant;
    std::string text = Modbus::toText(meant);
    // Padding must come before the exchange, so that an odd last character has a partner: "ABC" in
    // 2 registers becomes "ABC " and then "BA C". A longer text is cut to the field.
    text.resize(static_cast<std::size_t>(2 * registers), ' ');
    return exchangedPairs(std::move(text));
  }
  if (isPlainRegister(type)) {
    if (const auto number = registerNumber(meant)) return exchangedBytes(*number);
  }
  return meant;
}

std::optional<std::string> shortValue(const std::string& type, const Modbus::RegisterValue& value,
                                      long registers) {
  std::size_t held = 0;
  if (const auto* text = std::get_if<std::string>(&value); text && isText(type)) {
    // Two characters fill a register and a half-filled one counts as held: 5 characters make 3, so
    // with 4 registers expected the note says 3 of 4.
    held = (text->size() + 1) / 2;
  } else if (const auto* list = std::get_if<Modbus::Registers>(&value); list && type == "rawdata") {
    held = list->size();
  } else {
    return std::nullopt;
  }
  if (registers <= 0 || held >= static_cast<std::size_t>(registers)) return std::nullopt;
  return "only " + std::to_string(held) + " of its " + std::to_string(registers) +
         " registers could be read";
}

// Counts characters where shortValue counts registers: 5 characters in 3 registers pass there, but
// fall short of the field of 6 here.
std::optional<std::string> unfilledText(const std::string& type, const Modbus::RegisterValue& value,
                                        long registers) {
  const auto* text = std::get_if<std::string>(&value);
  if (!isText(type) || text == nullptr || registers <= 0) return std::nullopt;
  const auto field = static_cast<std::size_t>(2 * registers);
  if (text->size() >= field) return std::nullopt;
  return "a text of " + std::to_string(text->size()) + " characters does not fill its field of " +
         std::to_string(field) + " (a backup holds every character the sensor sent, blanks too)";
}

}  // namespace ClassDefinition
