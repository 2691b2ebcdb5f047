/*
 * Turns bytes from the scanner into a Reply whose bytes each carry a due time. receive() queues
 * the echo first, then lets the framer cut out requests and offers each one with a valid checksum
 * to every device. Echo and answers pass through one running due time, so they cannot overlap. The
 * framer keeps an unfinished request between calls until more bytes complete it or silence() drops
 * it.
 */
#include "sim/Responder.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace Sim {
namespace {

using Nanoseconds = std::chrono::nanoseconds;

// Truncated to whole nanoseconds: 19200 baud with even parity and one stop bit is 11 bits, or
// 572916 ns.
Nanoseconds characterTime(int baudrate, char parity, int stopbits) {
  return std::chrono::duration_cast<Nanoseconds>(
      std::chrono::duration<double>(wireSeconds(1, baudrate, parity, stopbits)));
}

const char* kindName(DeviceKind kind) {
  return kind == DeviceKind::Sensor ? "sensor" : "foreign device";
}

}  // namespace

Responder::Responder(const BusConfig& config) : line_(config), turnaround_(config.turnaround) {
  // Checked before the devices are built, because each of them is given the line's baud rate and
  // parity.
  validate(line_);
  if (config.slaves.empty()) throw std::invalid_argument("the line needs at least one device");
  for (std::size_t i = 0; i < config.slaves.size(); ++i) {
    const SlaveConfig& slave = config.slaves[i];
    // Named by its place in the list, which is also the order of the --slave options.
    const std::string which = "device " + std::to_string(i + 1) + " (" + kindName(slave.kind) +
                              ", address " + std::to_string(slave.address) + ")";
    if (slaves_.contains(slave.address)) {
      throw std::invalid_argument(which +
                                  ": another device has that address; give each device "
                                  "an address of its own");
    }
    try {
      slaves_.try_emplace(slave.address, slave, line_.baudrate, line_.parity);
    } catch (const std::invalid_argument& error) {
      // A lone device needs no naming, so its error passes through unchanged.
      if (config.slaves.size() == 1) throw;
      throw std::invalid_argument(which + ": " + error.what());
    }
  }
}

Reply Responder::receive(const std::uint8_t* data, std::size_t size, const LineState& state) {
  Reply reply;
  const bool timed = line_.lineTiming;
  // The scanner's own framing carries its bytes (and their echo); a speed the line cannot tell
  // counts as the line's.
  const int scannerBaud = state.baudrate != 0 ? state.baudrate : line_.baudrate;
  const Nanoseconds sent = characterTime(scannerBaud, state.parity, state.stopbits);
  Nanoseconds last{0};
  // Raises a due time that lies before the previous byte's, which keeps `due` non-decreasing.
  const auto push = [&](std::uint8_t byte, Nanoseconds due) {
    last = std::max(last, due);
    reply.bytes.push_back(byte);
    reply.due.push_back(last);
  };
  if (line_.echo) {
    for (std::size_t k = 0; k < size; ++k) {
      push(data[k], timed ? sent * static_cast<long>(k + 1) : Nanoseconds{0});
    }
  }
  for (const ReceivedFrame& frame : framer_.add(data, size)) {
    if (!hasValidCrc(frame.bytes)) continue;
    const int function = frame.bytes[1];
    // A read request has a fixed 8 bytes; a write has at least 9: address, function, start (2),
    // count (2), byte count and CRC (2). Other requests are recorded with 0 for both words.
    const bool known =
        (function == 3 && frame.bytes.size() == 8) || (function == 16 && frame.bytes.size() >= 9);
    Request seen{frame.bytes[0], function, known ? word(frame.bytes, 2) : 0,
                 known ? word(frame.bytes, 4) : 0, false};
    for (auto& [address, slave] : slaves_) {
      // Each device answers at its own settings, which a sensor that moves changes.
      const LiveSettings at = slave.settings();
      // Stop bits are not compared. A device at other settings still hears the frame, with
      // lineMatches false.
      const bool lineMatches = state.baudrate == at.baudrate && state.parity == at.parity;
      const auto answer = slave.hear(frame.bytes, lineMatches);
      if (!answer) continue;
      seen.answered = true;
      // Drawn only for an answer, so a silent device uses up no entry of its delay list.
      Nanoseconds start = slave.nextDelay();
      Nanoseconds character{0};
      if (timed) {
        // With 8 bytes at 572916 ns, a 2 ms turnaround and no device delay, the answer starts at
        // 6583328 ns and its first byte is due at 7156244 ns. frame.end counts only bytes of this
        // call, as the offsets start at their arrival.
        start += sent * static_cast<long>(frame.end) + turnaround_.next();
        character = characterTime(at.baudrate, at.parity, at.stopbits);
      }
      // Waits for the echo and for earlier answers to finish.
      start = std::max(start, last);
      const std::size_t first = reply.bytes.size();
      for (std::size_t k = 0; k < answer->size(); ++k) {
        push((*answer)[k], start + character * static_cast<long>(k + 1));
      }
      reply.answers.push_back({first, reply.bytes.size(), character});
    }
    // Recorded once a request, after all devices have heard it, so that `answered` is final.
    record(requests_, seen);
  }
  return reply;
}

void Responder::clearRequests() {
  requests_.clear();
  for (auto& entry : slaves_) entry.second.clearRequests();
}

// Looks up the address given in the configuration: the map's keys are set in the constructor and
// do not follow a device's later settings.
Slave* Responder::slave(int address) {
  const auto it = slaves_.find(address);
  return it == slaves_.end() ? nullptr : &it->second;
}

const Slave* Responder::slave(int address) const {
  const auto it = slaves_.find(address);
  return it == slaves_.end() ? nullptr : &it->second;
}

std::vector<int> Responder::addresses() const {
  std::vector<int> all;
  for (const auto& entry : slaves_) all.push_back(entry.first);
  return all;
}

}  // namespace Sim
