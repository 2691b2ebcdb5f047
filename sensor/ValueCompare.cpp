#include "sensor/ValueCompare.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace ClassDefinition {
namespace {

// Exact comparison: converting the whole number to double would make large neighbours equal.
bool sameNumber(std::int64_t whole, double floating) {
  if (!std::isfinite(floating) || std::trunc(floating) != floating) return false;
  // 2^63 as double; every integral double below it and at or above -2^63 fits into int64.
  constexpr double kLimit = 9223372036854775808.0;
  if (floating >= kLimit || floating < -kLimit) return false;
  return static_cast<std::int64_t>(floating) == whole;
}

bool sameNumber(double a, double b) {
  return a == b || (std::isnan(a) && std::isnan(b));
}

}  // namespace

bool sameValue(const Modbus::RegisterValue& a, const Modbus::RegisterValue& b) {
  return std::visit(
      [](const auto& x, const auto& y) -> bool {
        using X = std::decay_t<decltype(x)>;
        using Y = std::decay_t<decltype(y)>;
        if constexpr (std::is_same_v<X, std::int64_t> && std::is_same_v<Y, double>) {
          return sameNumber(x, y);
        } else if constexpr (std::is_same_v<X, double> && std::is_same_v<Y, std::int64_t>) {
          return sameNumber(y, x);
        } else if constexpr (std::is_same_v<X, double> && std::is_same_v<Y, double>) {
          return sameNumber(x, y);
        } else if constexpr (std::is_same_v<X, Y>) {
          return x == y;
        } else {
          return false;
        }
      },
      a, b);
}

}  // namespace ClassDefinition
