#pragma once
// A serial port as a byte line. One source per system: SerialLinePosix.cpp (termios),
// SerialLineWindows.cpp (the Win32 communications functions). The port is opened the way serial
// programs open it, exclusive where the system allows, in raw mode, 8 data bits, no flow control.

#include <string>

#include "link/ByteLine.h"

namespace Modbus::detail {

class SerialLine final : public ByteLine {
 public:
  // `port`: the name as the user gave it (portDeviceName makes the one it is opened by).
  explicit SerialLine(std::string port);
  ~SerialLine() override;
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  bool open(const Framing& framing) override;
  void close() noexcept override;
  bool write(const std::uint8_t* bytes, std::size_t size) override;
  long read(std::uint8_t* into, std::size_t most, LineClock::time_point deadline) override;
  bool discardInput() override;
  const SystemFailure& failure() const override { return failure_; }
  int serialDescriptor() const override;

 private:
  struct System;
  std::string port_;
  std::unique_ptr<System> system_;
  SystemFailure failure_;
};

}  // namespace Modbus::detail
