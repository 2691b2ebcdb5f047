/*
 * Converts register values to JSON and back. The plain form is one-way output in which floats are
 * rounded to the number shown, while putTagged and takeTagged are a pair that must round-trip,
 * with the kind telling the reader which helper restores the value. The reading helpers refuse
 * malformed input with std::runtime_error. Text that is not UTF-8 is escaped before it enters a
 * JSON value, because the library's dump throws on it by default.
 */
#include "session/JsonConvert.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "common/Numbers.h"
#include "common/Text.h"

namespace Work {

std::string jsonText(std::string_view text) {
  return Text::isValidUtf8(text) ? std::string(text) : Text::escapeControl(text);
}

using Modbus::Registers;
using Modbus::RegisterValue;
using nlohmann::json;

namespace {

// The library would write null for these values, and a reader could not tell which of the three it
// had been.
json floatToJson(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  return value;
}

struct PlainJson {
  json operator()(const std::string& text) const { return jsonText(text); }
  // The number a person reads in the text output (998.2, not 998.2000122070313 for the
  // single-precision value a sensor sends). Backups keep the exact value (putTagged).
  json operator()(double value) const {
    if (!std::isfinite(value)) return floatToJson(value);
    // Rounds by printing and parsing again; where the printed text does not parse as a decimal,
    // the unrounded value is kept.
    return Numbers::parseDecimal(Modbus::toText(Modbus::RegisterValue{value})).value_or(value);
  }
  // Takes the alternatives that have no overload above. For a whole number this exact match wins
  // over the conversion to double, so it stays an integer in the JSON.
  template <class Other>
  json operator()(const Other& value) const {
    return value;
  }
};

double floatFromJson(const json& value) {
  if (value.is_number()) return value.get<double>();
  if (value == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (value == "Infinity") return std::numeric_limits<double>::infinity();
  if (value == "-Infinity") return -std::numeric_limits<double>::infinity();
  throw std::runtime_error("a float value is neither a number nor NaN/Infinity");
}

constexpr char kHexDigits[] = "0123456789abcdef";

std::string hexOf(const std::string& bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // char may be signed, and a negative value would index before the table. Byte 0xB0 gives
    // indexes 11 and 0, hence "b0".
    const auto byte = static_cast<unsigned char>(c);
    hex.push_back(kHexDigits[byte >> 4]);
    hex.push_back(kHexDigits[byte & 0x0F]);
  }
  return hex;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string bytesOf(const std::string& hex) {
  if (hex.size() % 2 != 0) throw std::runtime_error("\"bytes\" has an odd number of digits");
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hexDigit(hex[i]);
    const int low = hexDigit(hex[i + 1]);
    if (high < 0 || low < 0)
      throw std::runtime_error("\"bytes\" holds a character that is no hex digit");
    // The reverse of hexOf: "b0" gives 11 << 4 | 0 = 176, the byte 0xB0.
    bytes.push_back(static_cast<char>(high << 4 | low));
  }
  return bytes;
}

// Without "bytes" the value is the text itself; with it, the bytes are the result and the value
// serves only as a cross-check.
std::string textFromJson(const json& from, const json& value) {
  if (!value.is_string()) throw std::runtime_error("a string value is not a text");
  const auto bytes = from.find("bytes");
  if (bytes == from.end()) return value.get<std::string>();
  if (!bytes->is_string()) throw std::runtime_error("\"bytes\" is not a text");
  std::string exact = bytesOf(bytes->get<std::string>());
  // The value shown beside the bytes must be theirs: an edit of one alone is a damaged file.
  if (Text::escapeControl(exact) != value.get<std::string>())
    throw std::runtime_error("\"value\" and \"bytes\" of a text disagree");
  return exact;
}

// The parser stores non-negative numbers as unsigned, so the upper bound must be tested before the
// cast: 9223372036854775808 would turn negative. Negative numbers take the last return, and 2.0 is
// refused because it is held as a float.
std::int64_t integerFromJson(const json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      throw std::runtime_error("an integer value is out of range");
    return static_cast<std::int64_t>(number);
  }
  if (!value.is_number_integer())
    throw std::runtime_error("an integer value is not a whole number");
  return value.get<std::int64_t>();
}

Registers registersFromJson(const json& value) {
  if (!value.is_array()) throw std::runtime_error("a register list is not a list");
  Registers registers;
  registers.reserve(value.size());
  for (const json& entry : value) {
    // A parsed -1 is held as signed and 1.0 as a float, so the type test refuses both before the
    // range is looked at.
    if (!entry.is_number_unsigned() || entry.get<std::uint64_t>() > 0xFFFF)
      throw std::runtime_error("a register value is not a number from 0 to 65535");
    registers.push_back(static_cast<std::uint16_t>(entry.get<std::uint64_t>()));
  }
  return registers;
}

}  // namespace

json toPlainJson(const RegisterValue& value) {
  return std::visit(PlainJson{}, value);
}

json toPlainJson(const Modbus::StopBitsValue& value) {
  return std::visit(PlainJson{}, value);
}

std::string kindOf(const RegisterValue& value) {
  // Indexed by the variant's alternative, so the order here must follow that of RegisterValue, and
  // the names must be those takeTagged compares with.
  static const char* const kinds[] = {"integer", "float", "string", "registers"};
  return kinds[value.index()];
}

void putTagged(json& into, const RegisterValue& value) {
  into["kind"] = kindOf(value);
  if (const double* number = std::get_if<double>(&value)) {
    into["value"] = floatToJson(*number);
  } else if (const auto* text = std::get_if<std::string>(&value);
             text != nullptr && !Text::isValidUtf8(*text)) {
    // textFromJson escapes the bytes again and compares, so both sides must use the same escaping
    // or the entry is refused on reading.
    into["value"] = Text::escapeControl(*text);
    into["bytes"] = hexOf(*text);
  } else {
    into["value"] = std::visit([](const auto& v) -> json { return v; }, value);
  }
}

RegisterValue takeTagged(const json& from) {
  if (!from.is_object() || !from.contains("kind") || !from.contains("value"))
    throw std::runtime_error("an entry lacks \"kind\" or \"value\"");
  const json& kindValue = from.at("kind");
  if (!kindValue.is_string()) throw std::runtime_error("\"kind\" is not a text");
  const std::string kind = kindValue.get<std::string>();
  const json& value = from.at("value");
  if (kind == "integer") return integerFromJson(value);
  if (kind == "float") return floatFromJson(value);
  if (kind == "string") return textFromJson(from, value);
  if (kind == "registers") return registersFromJson(value);
  // The kind comes from the file and may hold control characters, hence the escaping in the
  // message.
  throw std::runtime_error("unknown value kind \"" + Text::escapeControl(kind) + "\"");
}

}  // namespace Work
