#pragma once
// The bytes of one line, whatever carries them: a serial port (SerialLine.h), a TCP connection
// to a transparent serial server, or one to a server that also takes the line's framing over
// telnet (RFC 2217). The Modbus framers (ModbusRtuMaster.h, ModbusTcpMaster.h) work over it and
// know nothing of the carrier; the carrier knows nothing of Modbus.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "link/Endpoint.h"

namespace Modbus::detail {

using LineClock = std::chrono::steady_clock;

// The framing of the serial side: 8 data bits always.
struct Framing {
  int baudrate = 0;
  char parity = 'E';  // 'E', 'N', 'O'
  int stopbits = 1;   // 1 or 2
  bool operator==(const Framing&) const = default;
};

// A failure of an open line: the system's error number (errno; on Windows the GetLastError() or
// WSAGetLastError() code) and a sentence for a person.
struct SystemFailure {
  int error = 0;
  std::string text;
  bool framingRefused = false;  // the line is there but does not take the framing asked for
};

class ByteLine {
 public:
  virtual ~ByteLine() = default;

  // Opens the line with `framing` (where the endpoint cannot set framing it is left as the
  // server has it); false when it cannot be opened or refuses the framing (failure() tells
  // which).
  virtual bool open(const Framing& framing) = 0;
  // A new framing for the open line, where the endpoint can set it without being opened afresh
  // (RFC 2217); false otherwise, and the framer opens the line afresh.
  virtual bool setFraming(const Framing& /*framing*/) { return false; }
  // Closing a line that is not open does nothing.
  virtual void close() noexcept = 0;
  // All of `size` bytes, or false (failure() tells why).
  virtual bool write(const std::uint8_t* bytes, std::size_t size) = 0;
  // What has arrived, up to `most` bytes, waiting until `deadline` for the first: the count, 0
  // when nothing came by then, -1 when the line failed (failure() tells why).
  virtual long read(std::uint8_t* into, std::size_t most, LineClock::time_point deadline) = 0;
  // Drops what was received and not yet read; what was written stays written. False when the
  // line failed.
  virtual bool discardInput() = 0;
  virtual const SystemFailure& failure() const = 0;

  // Seconds a network adds to every answer (one round trip); 0 for a serial port.
  virtual double roundTrip() const { return 0.0; }
  // Measures the round trip again (after answers that ran late).
  virtual void measureRoundTrip() {}
  // The descriptor of an open serial port, for its driver's low-latency flag; -1 otherwise.
  virtual int serialDescriptor() const { return -1; }
};

// The byte line for `endpoint`, not yet open.
std::unique_ptr<ByteLine> makeByteLine(const Endpoint& endpoint);

}  // namespace Modbus::detail
