/*
 * Finds where requests begin and end in a byte stream, checks their CRC and computes wire time.
 * RequestFramer::add() asks expectedRequestLength() for the length at the front, cuts whole
 * requests off and keeps the rest for the next call.
 */
#include "sim/RtuFrame.h"

#include <algorithm>

#include "link/Crc.h"

namespace Sim {

void appendCrc(Frame& frame) {
  Modbus::appendCrc(frame);
}

bool hasValidCrc(const Frame& frame) {
  // Address, function and two CRC bytes are the minimum; a shorter frame would also underflow the
  // lengths below.
  if (frame.size() < 4) return false;
  const std::uint16_t crc = Modbus::crc16(frame.data(), frame.size() - 2);
  return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

std::size_t expectedRequestLength(const std::uint8_t* buffer, std::size_t size) {
  if (size < 2) return 0;
  switch (buffer[1]) {
    case 3:
      return 8;
    case 16:
      // The byte count sits at index 6, so seven bytes are needed. A write of two registers has
      // count 4 and takes 13 bytes.
      return size < 7 ? 0 : 9 + static_cast<std::size_t>(buffer[6]);
    default:
      return std::min(size, kMaxRequestBytes);
  }
}

double wireSeconds(std::size_t bytes, int baudrate, char parity, int stopbits) {
  const double bitsPerCharacter = 9.0 + (parity == 'N' ? 0.0 : 1.0) + stopbits;
  return static_cast<double>(bytes) * bitsPerCharacter / static_cast<double>(baudrate);
}

std::vector<ReceivedFrame> RequestFramer::add(const std::uint8_t* data, std::size_t size) {
  std::vector<ReceivedFrame> frames;
  const std::size_t carried = pending_.size();
  pending_.insert(pending_.end(), data, data + size);
  // Taken from the front by an index and erased once, so that a long run of bytes costs time in
  // proportion to its length.
  std::size_t start = 0;
  while (true) {
    const std::size_t length =
        expectedRequestLength(pending_.data() + start, pending_.size() - start);
    if (length == 0 || pending_.size() - start < length) break;
    const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(start);
    // With 3 bytes carried over and 5 new ones completing an 8-byte read, `end` is 0 + 8 - 3 = 5.
    frames.push_back(
        {Frame(first, first + static_cast<std::ptrdiff_t>(length)), start + length - carried});
    start += length;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start));
  return frames;
}

}  // namespace Sim
