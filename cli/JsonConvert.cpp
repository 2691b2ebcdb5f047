#include "cli/JsonConvert.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace Cli {

using Modbus::Registers;
using Modbus::RegisterValue;
using nlohmann::json;

json toPlainJson(const RegisterValue& value) {
  return std::visit([](const auto& v) -> json { return v; }, value);
}

json toPlainJson(const Modbus::StopBitsValue& value) {
  return std::visit([](const auto& v) -> json { return v; }, value);
}

std::string kindOf(const RegisterValue& value) {
  // Indexed by the variant's alternative: the order must follow RegisterValue, and the names must
  // be those takeTagged compares.
  static const char* const kinds[] = {"integer", "float", "string", "registers"};
  return kinds[value.index()];
}

namespace {

// JSON has no NaN or infinity and the library would write null, so they become texts that
// floatFromJson recognises.
json floatToJson(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  return value;
}

double floatFromJson(const json& value) {
  if (value.is_number()) return value.get<double>();
  // Comparing JSON of another type with a text is simply false, so null or a list falls through to
  // the throw.
  if (value == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (value == "Infinity") return std::numeric_limits<double>::infinity();
  if (value == "-Infinity") return -std::numeric_limits<double>::infinity();
  throw std::runtime_error("a float value is neither a number nor NaN/Infinity");
}

}  // namespace

void putTagged(json& into, const RegisterValue& value) {
  into["kind"] = kindOf(value);
  if (const double* number = std::get_if<double>(&value))
    into["value"] = floatToJson(*number);
  else
    into["value"] = toPlainJson(value);
}

RegisterValue takeTagged(const json& from) {
  if (!from.contains("kind") || !from.contains("value"))
    throw std::runtime_error("an entry lacks \"kind\" or \"value\"");
  const std::string kind = from.at("kind").get<std::string>();
  const json& value = from.at("value");
  if (kind == "integer") {
    if (!value.is_number_integer())
      throw std::runtime_error("an integer value is not a whole number");
    return value.get<std::int64_t>();
  }
  if (kind == "float") return floatFromJson(value);
  if (kind == "string") return value.get<std::string>();
  if (kind == "registers") {
    Registers registers;
    for (const json& entry : value) {
      if (!entry.is_number_unsigned() || entry.get<std::uint64_t>() > 0xFFFF)
        throw std::runtime_error("a register value is not a number from 0 to 65535");
      registers.push_back(static_cast<std::uint16_t>(entry.get<std::uint64_t>()));
    }
    return registers;
  }
  throw std::runtime_error("unknown value kind \"" + kind + "\"");
}

}  // namespace Cli
