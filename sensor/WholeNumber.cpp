/*
 * Turns a text into a long by trimming blanks, taking off one sign, requiring digits alone and
 * then range-checking the unsigned magnitude against the limit for that sign.
 */
#include "sensor/WholeNumber.h"

#include <charconv>
#include <limits>

namespace ClassDefinition {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// False for an empty text, so a lone "+" or only blanks are refused; so is "- 5", whose blank
// follows the sign.
bool onlyDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

}  // namespace

std::optional<long> parseWholeNumber(std::string_view text) {
  text = trimBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars alone would also take a leading '-' after the sign and stop at the first
  // non-digit; the whole rest must be digits.
  if (!onlyDigits(text)) return std::nullopt;
  unsigned long long magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // Digits too many for the unsigned type end here as an error.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  constexpr auto kMax = static_cast<unsigned long long>(std::numeric_limits<long>::max());
  if (!negative) {
    if (magnitude > kMax) return std::nullopt;
    return static_cast<long>(magnitude);
  }
  // The smallest long has a magnitude one above the largest, so it is returned directly: negating
  // a cast long could not reach it.
  if (magnitude > kMax + 1) return std::nullopt;
  if (magnitude == kMax + 1) return std::numeric_limits<long>::min();
  return -static_cast<long>(magnitude);
}

}  // namespace ClassDefinition
