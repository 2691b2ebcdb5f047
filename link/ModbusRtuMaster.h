#pragma once
// The Modbus RTU framer over a byte line (ByteLine.h: a serial port, or a serial server reached
// over the network). It keeps the line open while it (port name, baud rate, parity, stop bits)
// stays the same (an RFC 2217 server takes new framing on its open connection), sets slave address and response
// time-out for every transaction, discards stale input before each request, waits for a quiet
// line after a failure, recognises a converter's echo, checks every answer against its request,
// and reports the traffic to a trace. Failures become Modbus::LinkError.
//
// After a failure other than a time-out or an exception answer the port is closed, so that the
// next transaction opens it afresh (a converter that was unplugged and plugged in again, or a line
// left out of step by a broken answer).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/Link.h"

namespace Modbus::detail {

class ModbusTcpMaster;

struct LineSettings {
  std::string port;
  int baudrate = 0;
  char parity = 'E';  // 'E', 'N', 'O'
  int stopbits = 1;   // 1 or 2
  bool operator==(const LineSettings&) const = default;
};

struct Exchange {
  int slave = 0;
  double responseTimeout = 0.0;  // seconds
};

// What a failed open of the port for `line` becomes, by the system's error (errno; on Windows the
// GetLastError() code): a port that opened but refused the line settings is a bad setting, never
// a silent sensor; anything else leaves the port unavailable, with a sentence that names the cause.
LinkError openFailure(const LineSettings& line, int error);

// True for the error number of an answer refused for its checksum.
bool isChecksumError(int error);

class RtuMaster {
 public:
  RtuMaster();
  ~RtuMaster();
  RtuMaster(const RtuMaster&) = delete;
  RtuMaster& operator=(const RtuMaster&) = delete;

  // Function code 3; `count` 1..125.
  Registers readHoldingRegisters(const LineSettings& line, const Exchange& exchange, int address,
                                 int count);
  // Function code 16 for any count, one register included; 1..123 registers.
  void writeHoldingRegisters(const LineSettings& line, const Exchange& exchange, int address,
                             const Registers& values);
  // Closing a port that is not open does nothing.
  void close() noexcept;
  bool isOpen() const noexcept;

  void setQuietGuard(bool on);
  bool quietGuard() const;
  void setReportStrays(bool on);
  void setRereadAfterStrangers(bool on);
  std::vector<Overheard> takeOverheard();
  // True where bytes arrived within `seconds` on the open port of `line` (see Link::listen).
  bool listen(const LineSettings& line, const Exchange& exchange, double seconds);
  void setEcho(Echo echo);
  void setEchoProbe(bool on);
  void setTrace(TraceSink sink);

 private:
  struct State;
  std::unique_ptr<State> state_;
  // The framer for a Modbus TCP gateway, made when one is first used.
  std::unique_ptr<ModbusTcpMaster> gateway_;
  TraceSink trace_;

  // The answer to `pdu` from whichever framer the line needs. A read that a network line
  // dropped is made once more on a fresh connection; a write never is (it may have been carried
  // out).
  std::vector<std::uint8_t> transact(const LineSettings& line, const Exchange& exchange,
                                     const std::vector<std::uint8_t>& pdu);
};

}  // namespace Modbus::detail
