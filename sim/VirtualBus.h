#pragma once
// Several virtual devices behind one pseudo-terminal, as on an RS-485 bus: sensors of either
// family and foreign devices, each at an address of its own, all at the line's baud rate and
// parity. A request for an address no device has stays unanswered.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/Config.h"

namespace Sim {

class VirtualBus {
 public:
  // Throws std::invalid_argument naming the device and the setting to change.
  explicit VirtualBus(BusConfig config);
  ~VirtualBus();  // stops serving, closes the pty, removes the link
  VirtualBus(const VirtualBus&) = delete;
  VirtualBus& operator=(const VirtualBus&) = delete;

  // Opens the pty and serves on a thread of its own. Throws std::runtime_error when the link
  // cannot be made (another sensor's live link of that name, or a file that is not a link).
  void start();
  void stop();
  const std::string& devicePath() const;  // e.g. /dev/pts/7

  // Every request heard on the line, in arrival order (`answered` when any device answered).
  std::vector<Request> requests() const;
  // The requests addressed to the device at `slave`.
  std::vector<Request> requests(int slave) const;
  void clearRequests();
  // Register contents of the device at `slave`. These throw std::out_of_range when no device
  // has that address.
  std::vector<std::uint16_t> registers(int slave, int address, int count) const;
  void setRegisters(int slave, int address, const std::vector<std::uint16_t>& values);
  std::optional<long> lastAccessCode(int slave) const;
  std::vector<int> addresses() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Sim
