#pragma once
// Modbus RTU framing for the virtual sensor: the CRC and the lengths of the requests it serves.
// Written out here because the sensor must also produce frames a master would refuse.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Sim {

using Frame = std::vector<std::uint8_t>;

std::uint16_t crc16(const std::uint8_t* data, std::size_t size);
void appendCrc(Frame& frame);  // low byte first, as RTU sends it
bool hasValidCrc(const Frame& frame);

// Length of the request at the start of `buffer` as far as its first bytes tell, or 0 while
// more bytes are needed to know. A function code the sensor does not serve takes everything
// received so far.
std::size_t expectedRequestLength(const std::vector<std::uint8_t>& buffer);

// Time on the wire for `bytes` characters at `baudrate`: a start bit, 8 data bits, the parity
// bit unless `parity` is 'N', and `stopbits` stop bits a character.
double wireSeconds(std::size_t bytes, int baudrate, char parity, int stopbits);

}  // namespace Sim
