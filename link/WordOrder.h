#pragma once
// Layout of a 32-bit value in two holding registers for the four byte-order codes. Shared by the
// link and the virtual sensor so that both sides agree on the wire image.
//
// Code 0: bytes 3,2,1,0 on the wire; 1: 0,1,2,3; 2: 2,3,0,1; 3: 1,0,3,2 (3 = most significant).
// The first byte on the wire is the high byte of the first register.

#include <array>
#include <cstdint>

namespace Modbus {

constexpr bool isByteOrderCode(int code) {
  return code >= 0 && code <= 3;
}

// `code` must satisfy isByteOrderCode.
std::array<std::uint16_t, 2> toRegisters(std::uint32_t bits, int code);
std::uint32_t fromRegisters(std::uint16_t first, std::uint16_t second, int code);

}  // namespace Modbus
