#pragma once
// Text to number: one rule per kind of number, used wherever a text becomes a number (device
// descriptions, sensor texts, settings, backup files, command-line values).
//
// Both rules allow blanks (spaces and tabs) around the number and one sign, '+' or '-', in front
// of it; nothing else may stand in the text. A number beyond the range of the result type is
// refused, never cut or wrapped.

#include <cstdint>
#include <optional>
#include <string_view>

namespace Numbers {

// Decimal digits: "17", " -5 ", "+42". Not "1e3", "0x10", "5.0", "+-5", "" or "- 5".
std::optional<std::int64_t> parseWhole(std::string_view text);

// A decimal number with optional fraction and exponent ("998.2", "-1.5e-3", ".5", "5."), or
// "inf", "infinity" or "nan" in any letter case. A finite text whose value lies beyond the range
// of double is refused (it is not made infinite).
std::optional<double> parseDecimal(std::string_view text);

// `value` as a whole number when it is finite, has no fraction and lies within [lowest, highest];
// this is the check to make before any cast of a floating-point number to a whole number type.
std::optional<std::int64_t> wholeValue(double value, std::int64_t lowest, std::int64_t highest);

}  // namespace Numbers
