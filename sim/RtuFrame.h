#pragma once
// Modbus RTU framing for the virtual sensor: checksums (the link's), the lengths of the requests it
// serves and the collection of received bytes into requests. Written out here because the sensor
// must also produce frames a master would refuse.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Sim {

using Frame = std::vector<std::uint8_t>;

// The longest request taken as one frame: a write of 123 registers with its count bytes and
// CRC, and at most this many bytes of a function the sensor does not serve.
inline constexpr std::size_t kMaxRequestBytes = 9 + 255;

void appendCrc(Frame& frame);  // low byte first, as RTU sends it
bool hasValidCrc(const Frame& frame);

// Length of the request at the start of `buffer` as far as its first bytes tell, or 0 while
// more bytes are needed to know. A function code the sensor does not serve takes everything
// received so far, up to kMaxRequestBytes.
std::size_t expectedRequestLength(const std::uint8_t* buffer, std::size_t size);

// Time on the wire for `bytes` characters at `baudrate`: a start bit, 8 data bits, the parity
// bit unless `parity` is 'N', and `stopbits` stop bits a character.
double wireSeconds(std::size_t bytes, int baudrate, char parity, int stopbits);

// A request as it came off the line, whatever its checksum.
struct ReceivedFrame {
  Frame bytes;
  std::size_t end;  // offset, in the bytes given to RequestFramer::add, just after its last byte
};

// Cuts the byte stream from the scanner into requests by their expected lengths. What it holds
// between calls is one unfinished request at most (never more than kMaxRequestBytes), whatever
// arrives.
class RequestFramer {
 public:
  // Bytes that arrived together; returns the requests they complete, in order.
  std::vector<ReceivedFrame> add(const std::uint8_t* data, std::size_t size);
  // A pause on the line: an unfinished request is dropped.
  void silence() { pending_.clear(); }
  std::size_t pendingBytes() const { return pending_.size(); }

 private:
  std::vector<std::uint8_t> pending_;
};

}  // namespace Sim
