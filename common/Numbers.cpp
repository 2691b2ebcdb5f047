#include "common/Numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace Numbers {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Removes one leading sign; true for '-'.
bool takeSign(std::string_view& text) {
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return false;
  const bool negative = text.front() == '-';
  text.remove_prefix(1);
  return negative;
}

bool startsWithDigitOrPoint(std::string_view text) {
  return !text.empty() && ((text.front() >= '0' && text.front() <= '9') || text.front() == '.');
}

}  // namespace

std::optional<std::int64_t> parseWhole(std::string_view text) {
  text = trimBlanks(text);
  const bool negative = takeSign(text);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax + 1) return std::nullopt;
  if (magnitude == kMax + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}

std::optional<double> parseDecimal(std::string_view text) {
  text = trimBlanks(text);
  const bool negative = takeSign(text);
  // from_chars would take a second '-' itself; after the one sign only the number may follow
  // (digits, a point, or the words inf/infinity/nan).
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  // "nan(...)" forms and hexadecimal are from_chars extensions we do not want.
  if (std::isnan(value) && text.size() != 3) return std::nullopt;
  if (std::isfinite(value) && !startsWithDigitOrPoint(text)) return std::nullopt;
  return negative ? -value : value;
}

std::optional<std::int64_t> wholeValue(double value, std::int64_t lowest, std::int64_t highest) {
  if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
  // Compared as doubles first: a double beyond the int64 range must never reach the cast.
  if (value < static_cast<double>(lowest) || value > static_cast<double>(highest)) {
    return std::nullopt;
  }
  // 2^63 compares equal to INT64_MAX as a double; it is out of range all the same.
  if (value >= 9223372036854775808.0) return std::nullopt;
  const auto whole = static_cast<std::int64_t>(value);
  if (whole < lowest || whole > highest) return std::nullopt;
  return whole;
}

}  // namespace Numbers
