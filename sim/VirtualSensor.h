#pragma once
// A virtual sensor: a Modbus RTU slave on a pseudo-terminal. It answers only when the master's
// line settings (speed, parity) and the slave address match its own, as a real sensor does.
// Used in-process by the tests and as the program kvs-sensor-sim for demos and benchmarks.
// Several devices on one line: VirtualBus.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/Config.h"

namespace Sim {

class VirtualBus;

class VirtualSensor {
 public:
  explicit VirtualSensor(Config config);
  ~VirtualSensor();  // stops serving, closes the pty, removes the link
  VirtualSensor(const VirtualSensor&) = delete;
  VirtualSensor& operator=(const VirtualSensor&) = delete;

  void start();  // opens the pty and serves on a thread of its own
  void stop();
  const std::string& devicePath() const;  // e.g. /dev/pts/7

  // Every request heard on the line (also those for other addresses), in arrival order.
  std::vector<Request> requests() const;
  void clearRequests();
  // Register contents, for checks after writes.
  std::vector<std::uint16_t> registers(int address, int count) const;
  void setRegisters(int address, const std::vector<std::uint16_t>& values);
  // The last value written to the access-code parameter (never printed anywhere).
  std::optional<long> lastAccessCode() const;

 private:
  int address_;
  std::unique_ptr<VirtualBus> bus_;
};

}  // namespace Sim
