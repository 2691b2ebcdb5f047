#pragma once
// The line between the scanner's converter and the devices, in time: when each byte the devices
// (or an echoing converter) send reaches the scanner, and what happens to bytes that meet on a
// half-duplex line. The pty server feeds it what the scanner writes and hands on what is due;
// tests drive it with times of their own.
//
// - Times are on the wire's own clock (nanoseconds from any fixed start, such as the server's).
// - The scanner's converter sends a request's bytes one after the other at the scanner's framing,
//   starting when they arrive. (Requests that arrive together because the server was busy are
//   not queued behind each other: the scanner wrote them with gaps the server cannot see, and
//   queuing them would cover an answer that the real line leaves partly audible.)
// - Full duplex: nothing reaches the scanner before a byte sent ahead of it; the answers of
//   requests made while another answer is under way follow that answer. The converter's echo
//   follows what is under way when it is sent; an answer due later waits behind the echo.
// - Half duplex (LineConfig::halfDuplex): a transmission of the scanner that overlaps an answer on
//   the wire is not understood by any device (the request is dropped). That answer's bytes sent
//   while the converter transmits never reach the scanner; the rest of it arrives garbled. With an
//   echoing converter the echo of the overlapping bytes is garbled too. An answer that overlaps
//   another device's answer loses its overlapping bytes; the rest of both arrives garbled.
// - Converter latency (LineConfig::converterLatency, N > 0): a byte that has crossed the wire at
//   time t reaches the scanner at the first multiple of N at or after t.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/Config.h"
#include "sim/Responder.h"

namespace Sim {

struct Delivery {
  std::uint8_t byte;
  std::chrono::nanoseconds at;  // when it reaches the scanner
  bool echo;                    // the converter's own transmission
};

class Wire {
 public:
  using Nanoseconds = std::chrono::nanoseconds;

  // The line settings are the devices'. `devices` must outlive the wire.
  explicit Wire(Responder& devices) : devices_(devices) {}

  // Bytes the scanner wrote, arriving at `now` while its end of the line had `state`.
  void receive(const std::uint8_t* data, std::size_t size, const LineState& state,
               Nanoseconds now);
  // When the next byte reaches the scanner; nothing when no byte is under way.
  std::optional<Nanoseconds> nextDelivery() const;
  // The bytes that reach the scanner by `now`, in order, taken off the wire.
  Frame take(Nanoseconds now);
  // Every byte still under way, in order, with the time it reaches the scanner.
  std::vector<Delivery> pending() const;
  // How many answers the devices have put on the wire so far (echoes not counted).
  long answersSent() const { return answersSent_; }

 private:
  struct Byte {
    std::uint8_t value;
    Nanoseconds end;        // the end of its last bit on the wire
    Nanoseconds character;  // its time on the wire
    long source;            // 0: the converter's echo; otherwise the answer it belongs to
    bool garbled = false;
    Nanoseconds start() const { return end - character; }
  };

  Nanoseconds deliveredAt(Nanoseconds end) const;
  std::uint8_t delivered(const Byte& byte) const;
  void queue(Byte byte);
  // Garbles what the answers on the wire send from `start` on and drops what they send before
  // `end`; true when any answer was on the wire then. `except` is spared.
  bool collide(Nanoseconds start, Nanoseconds end, long except);
  // The end of the bytes under way at `at`, one after the other; `at` when none is.
  Nanoseconds underwayUntil(Nanoseconds at) const;
  // Answers that would begin between `start` and `end` begin at `end` instead.
  void makeRoom(Nanoseconds start, Nanoseconds end);

  Responder& devices_;
  std::vector<Byte> bytes_;  // in the order they reach the scanner
  Nanoseconds lastEnd_{0};
  long answers_ = 0;
  long answersSent_ = 0;
};

}  // namespace Sim
