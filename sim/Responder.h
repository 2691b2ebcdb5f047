#pragma once
// The devices of one virtual line, without the pseudo-terminal: bytes from the scanner in,
// bytes back to it out, each with the time at which it has crossed the line. The pty server
// feeds it; the fuzz target and byte-level tests drive it directly.
//
// - Requests are cut from the byte stream by their expected lengths (RequestFramer); a request
//   with a wrong checksum is dropped unrecorded, as a real slave drops it.
// - A request for an address no device has stays unanswered (and is recorded on the line).
// - With `echo`, every byte received comes back first, whether it forms a request or not.
// - Timing (offsets from the arrival of the bytes): without `lineTiming` the echo is due at once
//   and an answer after its device's `answerDelay` (one
//   delay of its list or range per answer). With it, received byte k (from 0) is due
//   back as echo after (k + 1) characters at the scanner's settings; an answer starts after the
//   end of its request, the turnaround and the device's `answerDelay`, and its byte k is due
//   after k + 1 characters at the device's framing. Nothing is due before the byte sent ahead of
//   it.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "sim/Config.h"
#include "sim/RtuFrame.h"
#include "sim/Slave.h"

namespace Sim {

struct Reply {
  Frame bytes;                                // the echo, when the line echoes, then the answers
  std::vector<std::chrono::nanoseconds> due;  // one a byte, non-decreasing
  // Where each answer lies in `bytes` (the echo comes before the first), and the time of one of
  // its characters on the wire (zero without line timing).
  struct Answer {
    std::size_t first;
    std::size_t end;
    std::chrono::nanoseconds character;
  };
  std::vector<Answer> answers;
};

class Responder {
 public:
  // Throws std::invalid_argument naming the slave and the setting to change, std::runtime_error
  // for a description that cannot be read.
  explicit Responder(const BusConfig& config);

  // Bytes that arrived together while the scanner's end of the line had `state`.
  Reply receive(const std::uint8_t* data, std::size_t size, const LineState& state);
  // A pause on the line: an unfinished request is dropped.
  void silence() { framer_.silence(); }
  std::size_t pendingBytes() const { return framer_.pendingBytes(); }

  const LineConfig& line() const { return line_; }
  // Every request with a valid checksum, in arrival order; `answered` when any device answered.
  const std::deque<Request>& requests() const { return requests_; }
  void clearRequests();
  // nullptr when no device has that address.
  Slave* slave(int address);
  const Slave* slave(int address) const;
  std::vector<int> addresses() const;

 private:
  const LineConfig line_;
  DelaySpec turnaround_;  // the line's, with its own place in its list or range
  std::map<int, Slave> slaves_;
  RequestFramer framer_;
  std::deque<Request> requests_;
};

}  // namespace Sim
