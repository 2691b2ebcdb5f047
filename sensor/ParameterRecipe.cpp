/*
 * Collects a parameter's attributes from the description and works out register numbers from them.
 * The attributes stay text until a transfer or a size question needs a number, so a missing or
 * malformed one shows up there and not in recipeOf. The two wholeNumber forms differ in that: one
 * returns no value, the other throws with the parameter's name.
 */
#include "sensor/ParameterRecipe.h"

#include <limits>

#include "common/Numbers.h"
#include "common/Text.h"
#include "link/Link.h"
#include "sensor/ClassDefinition.h"

namespace ClassDefinition {

bool isWritable(const OptionalText& writeLevel) {
  return !writeLevel || *writeLevel != "false";
}

std::optional<long> wholeNumber(const OptionalText& text) {
  if (!text) return std::nullopt;
  const auto number = Numbers::parseWhole(*text);
  // The range is checked before the cast because long has 32 bits on Windows: 3000000000 gives no
  // value there instead of a cut number.
  if (!number || *number < std::numeric_limits<long>::min() ||
      *number > std::numeric_limits<long>::max()) {
    return std::nullopt;
  }
  return static_cast<long>(*number);
}

long wholeNumber(const OptionalText& text, const char* what, const std::string& key) {
  if (const auto number = wholeNumber(text)) return *number;
  const std::string name = Text::escapeControl(key);
  if (!text) throw ParameterError("parameter \"" + name + "\": no " + what);
  throw ParameterError("parameter \"" + name + "\": " + what + " \"" + Text::escapeControl(*text) +
                       "\" is not a whole number");
}

// WriteMB asks this after a line failure, to avoid sending the same request again. Register counts
// are compared, not the raw counts, since different counts may come to the same registers. A
// Length that is no number gives true for a type that uses the count, as the first attempt then
// fails before sending.
bool ParameterRecipe::secondWriteDiffers() const {
  if (!Modbus::writeUsesCount(typeName())) return false;
  const auto count = length ? Numbers::parseWhole(*length) : std::nullopt;
  if (!count) return true;
  return Modbus::registerCount(static_cast<double>(*count)) != Modbus::registerCount(0.0);
}

std::optional<long> ParameterRecipe::firstReadRegisters() const {
  const auto first = wholeNumber(address);
  if (!first || *first < 0 || *first > Modbus::kMaxRegisterAddress) return std::nullopt;
  // Same order as the read attempts: with Size "abc" and Length "2", Size is skipped and the
  // registers for count 2 are returned if they fit one request.
  for (const OptionalText& count : readCounts()) {
    const auto whole = wholeNumber(count);
    if (!whole) continue;
    const long registers = Modbus::registersOfRead(typeName(), *whole);
    if (registers >= 1 && registers <= Modbus::kMaxReadRegisters) return registers;
  }
  return std::nullopt;
}

std::optional<long> ParameterRecipe::textRegisters() const {
  const auto count = length ? Numbers::parseWhole(*length) : std::nullopt;
  if (!count) return std::nullopt;
  const long registers = Modbus::registerCount(static_cast<double>(*count));
  if (registers < 1 || registers > Modbus::kMaxWriteRegisters) return std::nullopt;
  return registers;
}

ParameterRecipe recipeOf(const XMLReadDD::Description& dd, const std::string& key, FindBy by) {
  // A null element asks for an attribute of the parameter itself, as for Type.
  const auto lookup = [&](const char* element, const char* attribute) {
    return by == FindBy::Identifier ? dd.getParameterAttributeZandel(key, element, attribute)
                                    : dd.getParameterAttribute(key, element, attribute);
  };
  ParameterRecipe recipe;
  recipe.key = key;
  recipe.address = lookup("ModbusOptions", "Address");
  recipe.type = lookup(nullptr, "Type");
  recipe.length = lookup("Properties", "Length");
  recipe.size = lookup("Properties", "Size");
  recipe.min = lookup("Properties", "Min");
  recipe.max = lookup("Properties", "Max");
  recipe.writeLevel = lookup("Properties", "WriteLevel");
  return recipe;
}

}  // namespace ClassDefinition
