#pragma once
// A parameter as the description gives it, looked up once: where it lies, how it is read and
// written, its limits and whether a restore may write it.

#include <array>
#include <optional>
#include <string>

#include "dd/XMLReadDD.h"

namespace ClassDefinition {

using XMLReadDD::OptionalText;

// Only exactly "false" protects a parameter: no value, or any other text (also "False"), means
// writable.
bool isWritable(const OptionalText& writeLevel);

// Register addresses and counts: an optional sign and decimal digits, blanks around allowed; no
// value for anything else (or beyond a long).
std::optional<long> wholeNumber(const OptionalText& text);
// The same, throwing ParameterError that names the parameter `key` and `what` is wrong.
long wholeNumber(const OptionalText& text, const char* what, const std::string& key);

// Each attribute's text unchanged, or no value.
struct ParameterRecipe {
  std::string key;          // the identifier (or name) it was found by
  OptionalText address;     // ModbusOptions/@Address
  OptionalText type;        // @Type; no value: one plain 16-bit register
  OptionalText length;      // Properties/@Length
  OptionalText size;        // Properties/@Size
  OptionalText min;         // Properties/@Min
  OptionalText max;         // Properties/@Max
  OptionalText writeLevel;  // Properties/@WriteLevel

  // The data type's name; empty (a name no data type has) where there is none.
  std::string typeName() const { return type.value_or(std::string{}); }
  // A read tries count Size, then Length, then 1; only the last attempt's failure counts.
  std::array<OptionalText, 3> readCounts() const { return {size, length, OptionalText{"1"}}; }
  // A write tries count Length, then 0.
  std::array<OptionalText, 2> writeCounts() const { return {length, OptionalText{"0"}}; }
  // Whether a write with count 0 sends other registers than one with Length: only for a type
  // whose register count follows the count, and only where the counts differ.
  bool secondWriteDiffers() const;
  // The registers of the first read attempt that can make a request (address and count within
  // one read request); no value where none can.
  std::optional<long> firstReadRegisters() const;
  // The registers a text write fills: Length as the link counts it, when a write can use it.
  std::optional<long> textRegisters() const;
  bool writable() const { return isWritable(writeLevel); }
};

enum class FindBy { Identifier, Name };

// The parameter whose identifier (ZandelName) or, with FindBy::Name, whose Name is `key`. Throws
// XMLReadDD::DDError where the parameter lacks the element of an attribute (Properties).
ParameterRecipe recipeOf(const XMLReadDD::Description& dd, const std::string& key,
                         FindBy by = FindBy::Identifier);

}  // namespace ClassDefinition
