#pragma once
// The checksum of Modbus RTU frames, for traces and for checking answers byte by byte.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Modbus {

// CRC-16 of Modbus RTU (polynomial 0xA001 reflected, start 0xFFFF). On the wire the low byte
// comes first.
std::uint16_t crc16(const std::uint8_t* data, std::size_t size);

// Appends the checksum of `frame` to it, low byte first.
void appendCrc(std::vector<std::uint8_t>& frame);

}  // namespace Modbus
