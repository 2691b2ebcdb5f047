#pragma once
// Register values in JSON.
//
// Plain form (output of `read --json`): whole number, number, text, or array of registers. A
// text that is not UTF-8 (a sensor's bytes) appears in its escaped form ("Temp \xb0C"), so that
// the output never fails on what a sensor holds.
// Tagged form (backup files): {"kind": "integer"|"float"|"string"|"registers", "value": ...}, so
// that a float that happens to be whole (2.0) comes back as a float and not as an integer.
// Floats that JSON cannot hold (NaN, infinities) are stored as the texts "NaN", "Infinity",
// "-Infinity". A text that is not UTF-8 keeps its exact bytes in "bytes" (two hexadecimal digits
// a byte) beside its escaped form in "value".

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "link/RegisterValue.h"

namespace Work {

// What stands for a parameter that the description gives no identifier.
inline constexpr const char* kNoIdentifier = "(no identifier)";

// Text from outside in JSON output: as it is where it is UTF-8 (JSON escapes control characters
// itself), in the escaped form of Text::escapeControl where it is not, so that the output never
// fails on a sensor's bytes.
std::string jsonText(std::string_view text);

nlohmann::json toPlainJson(const Modbus::RegisterValue& value);
// A number for a numeric setting, the marker text otherwise.
nlohmann::json toPlainJson(const Modbus::StopBitsValue& value);

std::string kindOf(const Modbus::RegisterValue& value);
// Adds "kind" and "value" (and "bytes" where needed) to `into`.
void putTagged(nlohmann::json& into, const Modbus::RegisterValue& value);
// Reads "kind" and "value" (and "bytes"); throws std::runtime_error naming what is wrong.
Modbus::RegisterValue takeTagged(const nlohmann::json& from);

}  // namespace Work
