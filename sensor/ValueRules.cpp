/*
 * Judges register values against a parameter's data type and its optional Min and Max, and
 * afterwards whether a write took. The type name picks the rule in typeProblem, and whatever is
 * not float, string, int32 or uint32 counts as one plain register. limitProblem builds on that
 * answer, so valueProblem asks for the type first; parseValueFor turns typed text into a value,
 * passes it through valueProblem and throws on a problem. restoreProblem checks type and text
 * length but not the limits. writeTook compares what was written with what was read back, and
 * nothing is kept between calls.
 */
#include "sensor/ValueRules.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "common/Numbers.h"
#include "common/Text.h"
#include "link/Link.h"
#include "sensor/SensorValue.h"

namespace ClassDefinition {

using Modbus::RegisterValue;

namespace {

constexpr double kLargestFloat = std::numeric_limits<float>::max();
// A float holds a value to within half a unit in its last place: 2^-24 of the value.
constexpr double kFloatPrecision = 1.0 / 16777216.0;

// `value` as the 32-bit float it becomes; beyond a float's range an infinity (never a cast of
// an out-of-range double, which is undefined).
float single(double value) {
  if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
  if (value > kLargestFloat) return std::numeric_limits<float>::infinity();
  if (value < -kLargestFloat) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// A limit that is absent, unreadable or NaN gives no value, and outsideLimits then skips that
// side. NaN has to go here because each comparison with it is false.
std::optional<double> limit(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto number = Numbers::parseDecimal(*text);
  if (!number || std::isnan(*number)) return std::nullopt;
  return number;
}

// Min <= number <= Max where given; `asFloat`: compared as the float the sensor will hold.
std::optional<std::string> outsideLimits(const ParameterRecipe& parameter, double number,
                                         bool asFloat) {
  const auto low = limit(parameter.min);
  const auto high = limit(parameter.max);
  // Both sides are rounded alike, so a number equal to its limit in decimal stays equal as a
  // float. With a Max of 16777216, 16777217 passes, because its nearest float is 16777216.
  const auto held = [&](double value) {
    return asFloat ? static_cast<double>(single(value)) : value;
  };
  if (low && held(number) < held(*low))
    return "below the description's Min " + Text::escapeControl(*parameter.min);
  if (high && held(number) > held(*high))
    return "above the description's Max " + Text::escapeControl(*parameter.max);
  return std::nullopt;
}

// Gives no value for texts and register lists, which callers take as "not a number".
std::optional<double> numberOf(const RegisterValue& value) {
  if (const auto* whole = std::get_if<std::int64_t>(&value)) return static_cast<double>(*whole);
  if (const auto* floating = std::get_if<double>(&value)) return *floating;
  return std::nullopt;
}

std::optional<std::string> floatProblem(const RegisterValue& value) {
  const auto number = numberOf(value);
  if (!number) return std::string("not a number");
  // The finite test lets NaN and infinities through, as a float can hold them; 1e39 is refused.
  if (std::isfinite(*number) && std::fabs(*number) > kLargestFloat)
    return std::string("too large for a 32-bit float");
  return std::nullopt;
}

// Both bounds are inclusive. A whole number held as floating point is accepted like an integer:
// 7.0 passes for a plain register, 7.5 does not.
std::optional<std::string> wholeProblem(const RegisterValue& value, std::int64_t low,
                                        std::int64_t high) {
  std::optional<std::int64_t> whole;
  if (const auto* exact = std::get_if<std::int64_t>(&value)) {
    whole = *exact;
  } else if (const auto* floating = std::get_if<double>(&value)) {
    whole = Numbers::wholeValue(*floating, low, high);
    // Separates two failures: 70000.0 is whole but out of range for a plain register and gets the
    // range message, while 7.5, NaN and infinities fall through to the next one.
    if (!whole && std::isfinite(*floating) && std::trunc(*floating) == *floating)
      return "outside " + std::to_string(low) + " to " + std::to_string(high);
    if (!whole) return std::string("not a whole number");
  } else if (std::holds_alternative<Modbus::Registers>(value)) {
    return std::string("a register list cannot be written (the link writes one register)");
  } else {
    return std::string("not a whole number");
  }
  // An integer value reaches this point without any range check, so this test is what refuses -1
  // or 65536 for a plain register.
  if (*whole < low || *whole > high)
    return "outside " + std::to_string(low) + " to " + std::to_string(high);
  return std::nullopt;
}

std::optional<std::string> textProblem(const ParameterRecipe& parameter, const RegisterValue& value) {
  const auto* text = std::get_if<std::string>(&value);
  if (text == nullptr) return std::string("not a text");
  const auto registers = parameter.textRegisters();
  if (!registers) {
    return "the description's Length " +
           (parameter.length ? "\"" + Text::escapeControl(*parameter.length) + "\"" : "(none)") +
           " gives no register count for a text";
  }
  // Each register holds two characters, so 4 registers take at most 8. The count is in bytes of
  // the string, and a shorter text passes here.
  const auto capacity = static_cast<std::size_t>(*registers) * 2;
  if (text->size() > capacity) return "longer than " + std::to_string(capacity) + " characters";
  return std::nullopt;
}

// Never returns, so parseValueFor may dereference its parsed number right after calling it on
// failure. A parameter without a type is named "register" in the sentence.
[[noreturn]] void doesNotFit(const ParameterRecipe& parameter, const std::string& text,
                             const std::string& why) {
  const std::string type = parameter.typeName();
  throw std::invalid_argument(
      "The value \"" + Text::escapeControl(text) + "\" does not fit the data type \"" +
      (type.empty() ? "register" : Text::escapeControl(type)) + "\": " + why);
}

}  // namespace

std::optional<std::string> typeProblem(const ParameterRecipe& parameter, const RegisterValue& value) {
  const std::string type = parameter.typeName();
  if (type == "float") return floatProblem(value);
  if (type == "string") return textProblem(parameter, value);
  if (type == "int32") {
    return wholeProblem(value, std::numeric_limits<std::int32_t>::min(),
                        std::numeric_limits<std::int32_t>::max());
  }
  if (type == "uint32") return wholeProblem(value, 0, std::numeric_limits<std::uint32_t>::max());
  // "rawdata" and every other name: one plain register, as it reads back.
  return wholeProblem(value, 0, 0xFFFF);
}

std::optional<std::string> limitProblem(const ParameterRecipe& parameter, const RegisterValue& value,
                                        int byteOrder) {
  const std::string type = parameter.typeName();
  if (type == "string") return std::nullopt;
  const auto number = numberOf(value);
  if (!number) return std::nullopt;
  // Caught before the comparisons, since NaN would pass both of them. Without a usable limit there
  // is nothing to violate.
  if (!std::isfinite(*number)) {
    if (limit(parameter.min) || limit(parameter.max))
      return std::string("NaN and infinities lie outside the description's limits");
    return std::nullopt;
  }
  if (type == "float") return outsideLimits(parameter, *number, true);
  if (Modbus::usesByteOrder(type)) return outsideLimits(parameter, *number, false);
  // A plain register as the sensor means it: in byte orders 1 and 2 its bytes come exchanged.
  double meant = *number;
  // The range test keeps the cast to 16 bits defined. Example: 256 is 0x0100 and becomes 1, so it
  // passes a Max of 10, whereas 10 is 0x000A, becomes 2560 and fails. The outer cast drops the
  // bits that the left shift pushes above 16.
  if ((byteOrder == 1 || byteOrder == 2) && meant >= 0 && meant <= 0xFFFF) {
    const auto raw = static_cast<std::uint16_t>(meant);
    meant = static_cast<double>(static_cast<std::uint16_t>(raw >> 8 | raw << 8));
  }
  return outsideLimits(parameter, meant, false);
}

std::optional<std::string> valueProblem(const ParameterRecipe& parameter, const RegisterValue& value) {
  if (auto problem = typeProblem(parameter, value)) return problem;
  return limitProblem(parameter, value, 0);
}

RegisterValue parseValueFor(const ParameterRecipe& parameter, const std::string& text) {
  const std::string type = parameter.typeName();
  RegisterValue value;
  if (type == "float") {
    const auto number = Numbers::parseDecimal(text);
    if (!number) doesNotFit(parameter, text, "not a number");
    value = *number;
  } else if (type == "string") {
    value = text;
  } else {
    const auto whole = Numbers::parseWhole(text);
    if (!whole) doesNotFit(parameter, text, "not a whole number");
    value = *whole;
  }
  // Parsing alone does not bound the number: "70000" parses as whole and is refused here for a
  // plain register.
  if (const auto problem = valueProblem(parameter, value)) doesNotFit(parameter, text, *problem);
  return value;
}

bool writeTook(const ParameterRecipe& parameter, const RegisterValue& written,
               const RegisterValue& readBack) {
  const std::string type = parameter.typeName();
  if (type == "float") {
    const auto* held = std::get_if<double>(&readBack);
    if (held == nullptr) return false;
    double asked = 0;
    if (const auto* whole = std::get_if<std::int64_t>(&written)) {
      asked = static_cast<double>(*whole);
    } else if (const auto* floating = std::get_if<double>(&written)) {
      asked = *floating;
    } else {
      return false;
    }
    if (std::isnan(asked)) return std::isnan(*held);
    // A number beyond the float range becomes infinity here; even if infinity is read back, the
    // precision test below fails for the finite number asked for.
    const double stored = single(asked);
    // The read value must match the rounded float exactly; the tolerance below only compares that
    // float with the number asked for. For 0.1 the rounding error is about 1.5e-9 and about 6e-9
    // is allowed.
    if (*held != stored) return false;
    // 1e-50 becomes 0 and 1e-40 a denormal with a few digits left: not the value asked for.
    return !std::isfinite(asked) || std::fabs(stored - asked) <= std::fabs(asked) * kFloatPrecision;
  }
  if (type == "string") {
    const auto* text = std::get_if<std::string>(&written);
    const auto* held = std::get_if<std::string>(&readBack);
    const auto registers = parameter.textRegisters();
    if (text == nullptr || held == nullptr || !registers) return false;
    // Cut first, then padded, so the expected text has exactly the registers' length: "AB" in 2
    // registers must read back as "AB" and two blanks. A shorter reading fails.
    std::string expected = text->substr(0, static_cast<std::size_t>(*registers) * 2);
    expected.resize(static_cast<std::size_t>(*registers) * 2, ' ');
    return *held == expected;
  }
  const auto* held = std::get_if<std::int64_t>(&readBack);
  if (held == nullptr) return false;
  // Integers compare exactly; a floating 7.0 that was written matches a 7 read back.
  if (const auto* whole = std::get_if<std::int64_t>(&written)) return *whole == *held;
  if (const auto* floating = std::get_if<double>(&written))
    return *floating == static_cast<double>(*held);
  return false;
}

std::optional<std::string> restoreProblem(const ParameterRecipe& parameter,
                                          const RegisterValue& value) {
  if (auto problem = typeProblem(parameter, value)) return problem;
  const auto registers = parameter.textRegisters();
  // A text without a register count was already refused by typeProblem, so no text leaves
  // unchecked here.
  if (!registers) return std::nullopt;
  return unfilledText(parameter.typeName(), value, *registers);
}

}  // namespace ClassDefinition
