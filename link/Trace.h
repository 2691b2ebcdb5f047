#pragma once
// A trace of one link's traffic for support: every request and answer with its bytes, and what
// became of it. The link reports events to a sink; `traceLine` makes the plain-text line a
// technician can mail.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Modbus {

struct TraceEvent {
  enum class Kind {
    Settings,   // the line settings of the following requests (port, speed, parity, stop bits)
    Request,    // a request as sent, checksum included
    Echo,       // the converter's echo of the request, discarded
    Answer,     // an answer taken
    Timeout,    // no answer within the response time-out
    Rejected,   // an answer refused (checksum, other slave, wrong form); its bytes where known
    Exception,  // an exception answer
    Discarded,  // bytes that arrived while the link waited for a quiet line
    PortFailure,
  };
  std::chrono::system_clock::time_point time;
  Kind kind = Kind::Request;
  std::string port;
  std::vector<std::uint8_t> bytes;
  std::string text;  // settings, or what went wrong
};

using TraceSink = std::function<void(const TraceEvent&)>;

// "2026-12-16 04:30:12.345 /dev/ttyUSB0 -> request 11 03 00 65 00 07 17 4a" and the like; the
// port is left out when empty. Outside texts are escaped, so a line stays one line.
std::string traceLine(const TraceEvent& event);

}  // namespace Modbus
