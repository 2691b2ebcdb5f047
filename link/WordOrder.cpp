/*
 * Splits a 32-bit value into two registers and joins it again. Both directions use the same table,
 * so with the same code one undoes the other.
 */
#include "link/WordOrder.h"

namespace Modbus {
namespace {

// Significance of each wire byte, first to last, per code.
constexpr int kSignificance[4][4] = {{3, 2, 1, 0}, {0, 1, 2, 3}, {2, 3, 0, 1}, {1, 0, 3, 2}};

}  // namespace

std::array<std::uint16_t, 2> toRegisters(std::uint32_t bits, int code) {
  std::array<std::uint8_t, 4> wire{};
  for (int i = 0; i < 4; ++i) {
    // For 0x11223344 and code 2 the wire bytes are 22 11 44 33, giving registers 0x2211 and
    // 0x4433.
    wire[i] = static_cast<std::uint8_t>(bits >> (8 * kSignificance[code][i]));
  }
  return {static_cast<std::uint16_t>(wire[0] << 8 | wire[1]),
          static_cast<std::uint16_t>(wire[2] << 8 | wire[3])};
}

std::uint32_t fromRegisters(std::uint16_t first, std::uint16_t second, int code) {
  // Held as 32 bits so that the shift by 24 stays unsigned.
  const std::array<std::uint32_t, 4> wire{
      static_cast<std::uint32_t>(first >> 8), static_cast<std::uint32_t>(first & 0xFF),
      static_cast<std::uint32_t>(second >> 8), static_cast<std::uint32_t>(second & 0xFF)};
  std::uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= wire[i] << (8 * kSignificance[code][i]);
  return bits;
}

}  // namespace Modbus
