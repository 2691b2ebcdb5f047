/*
 * Turns what the scanner writes and the devices answer into a list of bytes, each with the moment
 * its last bit ends, and hands them over as the caller's clock passes those moments. receive()
 * asks the devices for their reply, settles overlaps with what is already under way and queues
 * echo and answers; nextDelivery() tells the caller when to come back, and take() removes what is
 * due. They share bytes_, kept sorted by end time because the lookups rely on it, and lastEnd_,
 * the latest end so far.
 */
#include "sim/Wire.h"

#include <algorithm>

namespace Sim {
namespace {

using Nanoseconds = std::chrono::nanoseconds;

// What a garbled byte reads as: any value but its own.
constexpr std::uint8_t kGarble = 0xA5;

Nanoseconds characterTime(int baudrate, char parity, int stopbits) {
  return std::chrono::duration_cast<Nanoseconds>(
      std::chrono::duration<double>(wireSeconds(1, baudrate, parity, stopbits)));
}

}  // namespace

Nanoseconds Wire::deliveredAt(Nanoseconds end) const {
  const Nanoseconds latency = devices_.line().converterLatency;
  if (latency.count() <= 0) return end;
  // Rounds up to whole latency periods; the minus one keeps an exact multiple in place. With a
  // latency of 16 ms, an end at 17 ms gives 2 ticks and 32 ms, while an end at 16 ms stays at 16
  // ms.
  const auto ticks = (end.count() + latency.count() - 1) / latency.count();
  return latency * ticks;
}

std::uint8_t Wire::delivered(const Byte& byte) const {
  return byte.garbled ? static_cast<std::uint8_t>(byte.value ^ kGarble) : byte.value;
}

void Wire::queue(Byte byte) {
  // upper_bound places a byte behind those with the same end, so bytes queued first are delivered
  // first.
  const auto at = std::upper_bound(bytes_.begin(), bytes_.end(), byte.end,
                                   [](Nanoseconds end, const Byte& b) { return end < b.end; });
  bytes_.insert(at, byte);
}

bool Wire::collide(Nanoseconds start, Nanoseconds end, long except) {
  std::vector<long> hit;
  for (const Byte& byte : bytes_) {
    if (byte.source == 0 || byte.source == except || byte.start() >= end || byte.end <= start) {
      continue;
    }
    if (std::find(hit.begin(), hit.end(), byte.source) == hit.end()) hit.push_back(byte.source);
  }
  if (hit.empty()) return false;
  // A hit answer is split in three. A collision from 2 to 4 leaves its byte at 1-2 whole, removes
  // those at 2-3 and 3-4, and garbles the one at 4-5.
  std::erase_if(bytes_, [&](Byte& byte) {
    if (std::find(hit.begin(), hit.end(), byte.source) == hit.end() || byte.end <= start) {
      return false;
    }
    if (byte.start() < end) return true;  // sent while the other transmitted
    byte.garbled = true;
    return false;
  });
  return true;
}

void Wire::receive(const std::uint8_t* data, std::size_t size, const LineState& state,
                   Nanoseconds now) {
  const LineConfig& line = devices_.line();
  const int scannerBaud = state.baudrate != 0 ? state.baudrate : line.baudrate;
  const Nanoseconds character =
      line.lineTiming ? characterTime(scannerBaud, state.parity, state.stopbits) : Nanoseconds{0};
  const Nanoseconds start = now;
  const Nanoseconds end = start + character * static_cast<long>(size);

  if (line.halfDuplex) {
    // The echo of bytes that meet an answer on the wire is garbled.
    std::vector<Byte> echo;
    if (line.echo) {
      for (std::size_t k = 0; k < size; ++k) {
        Byte byte{data[k], start + character * static_cast<long>(k + 1), character, 0};
        // Worked out before collide(), which removes the very bytes the echo is compared with.
        byte.garbled = std::any_of(bytes_.begin(), bytes_.end(), [&](const Byte& other) {
          return other.source != 0 && other.start() < byte.end && other.end > byte.start();
        });
        echo.push_back(byte);
      }
    }
    if (collide(start, end, 0)) {
      devices_.silence();  // the devices heard nothing they could make out
      for (const Byte& byte : echo) queue(byte);
      lastEnd_ = std::max(lastEnd_, end);
      return;
    }
  }

  const Reply reply = devices_.receive(data, size, state);
  const std::size_t echoed = line.echo ? size : 0;
  // Full duplex: the echo follows what is under way on the scanner's side when it is sent, not
  // an answer that is due later: that one moves behind the echo.
  Nanoseconds echoFrom = Nanoseconds::min();
  Nanoseconds echoEnd = Nanoseconds::min();
  for (std::size_t k = 0; k < echoed && k < reply.bytes.size(); ++k) {
    Byte byte{reply.bytes[k], start + reply.due[k], character, 0};
    if (!line.halfDuplex) {
      if (k == 0) echoFrom = echoEnd = underwayUntil(byte.start());
      byte.end = std::max(byte.end, echoEnd + character);
      echoEnd = byte.end;
    }
    lastEnd_ = std::max(lastEnd_, byte.end);
    queue(byte);
  }
  // Runs before the new answers get their numbers, so it shifts only answers to earlier requests;
  // the new ones are moved behind lastEnd_ below.
  if (echoEnd > echoFrom) makeRoom(echoFrom, echoEnd);
  for (const Reply::Answer& answer : reply.answers) {
    const long source = ++answers_;
    std::vector<Byte> sent;
    for (std::size_t k = answer.first; k < answer.end; ++k) {
      sent.push_back({reply.bytes[k], start + reply.due[k], answer.character, source});
    }
    if (sent.empty()) continue;
    ++answersSent_;
    if (!line.halfDuplex && sent.front().start() < lastEnd_) {
      // Follows what is still under way.
      const Nanoseconds later = lastEnd_ - sent.front().start();
      for (Byte& byte : sent) byte.end += later;
    }
    lastEnd_ = std::max(lastEnd_, sent.back().end);
    if (line.halfDuplex) {
      // Another device's answer still on the wire: both garbled from where they meet.
      const Nanoseconds first = sent.front().start();
      const Nanoseconds last = sent.back().end;
      // Taken before collide() erases the bytes it is derived from. For a new answer from 10 to 14
      // against one that starts at 12, `meet` is 12, and new bytes that end by 12 stay intact.
      Nanoseconds meet = last;
      for (const Byte& other : bytes_) {
        if (other.source != 0 && other.start() < last && other.end > first) {
          meet = std::min(meet, std::max(first, other.start()));
        }
      }
      if (collide(first, last, source)) {
        for (Byte& byte : sent) byte.garbled = byte.garbled || byte.end > meet;
      }
    }
    for (const Byte& byte : sent) queue(byte);
  }
}

Nanoseconds Wire::underwayUntil(Nanoseconds at) const {
  Nanoseconds until = at;
  // In order of their ends: a chain of bytes under way one after the other.
  for (const Byte& byte : bytes_) {
    // One pass is enough because the ends ascend: from 5, bytes at 4-6, 6-7 and 9-10 give 7, as
    // the last begins after a gap.
    if (byte.start() <= until && byte.end > until) until = byte.end;
  }
  return until;
}

void Wire::makeRoom(Nanoseconds start, Nanoseconds end) {
  for (long source = 1; source <= answers_; ++source) {
    Nanoseconds first = Nanoseconds::max();
    for (const Byte& byte : bytes_) {
      if (byte.source == source) first = std::min(first, byte.start());
    }
    if (first == Nanoseconds::max() || first < start || first >= end) continue;
    const Nanoseconds later = end - first;
    for (Byte& byte : bytes_) {
      if (byte.source == source) byte.end += later;
    }
    lastEnd_ = std::max(lastEnd_, bytes_.back().end);
  }
  // The shifts can break the order by end that queue(), underwayUntil() and take() need, so it is
  // restored here; equal ends keep their order.
  std::stable_sort(bytes_.begin(), bytes_.end(),
                   [](const Byte& a, const Byte& b) { return a.end < b.end; });
  if (!bytes_.empty()) lastEnd_ = std::max(lastEnd_, bytes_.back().end);
}

std::optional<Nanoseconds> Wire::nextDelivery() const {
  if (bytes_.empty()) return std::nullopt;
  return deliveredAt(bytes_.front().end);
}

Frame Wire::take(Nanoseconds now) {
  Frame out;
  std::size_t taken = 0;
  // Bytes whose ends round up to the same latency tick come out together: with 16 ms, ends at 3
  // and 9 ms are both due at 16 ms.
  while (taken < bytes_.size() && deliveredAt(bytes_[taken].end) <= now) {
    out.push_back(delivered(bytes_[taken]));
    ++taken;
  }
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<long>(taken));
  return out;
}

std::vector<Delivery> Wire::pending() const {
  std::vector<Delivery> all;
  all.reserve(bytes_.size());
  for (const Byte& byte : bytes_) all.push_back({delivered(byte), deliveredAt(byte.end), byte.source == 0});
  return all;
}

}  // namespace Sim
