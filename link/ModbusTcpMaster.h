#pragma once
// The Modbus TCP framer: function codes 3 and 16 to a gateway that passes them on to an RTU line
// (the unit id is the slave address). Each request carries a transaction id of its own in its
// MBAP header, so that an answer that comes after its time-out is told from the next one's and
// dropped. The gateway's exceptions 10 and 11 (no path, no answer from the device) mean that
// nobody answered at that address: they are time-outs, not a device's exception.
//
// The connection stays open between transactions; a failed one is closed, so that the next
// transaction connects afresh.

#include <cstdint>
#include <memory>
#include <vector>

#include "link/ModbusRtuMaster.h"

namespace Modbus::detail {

class ModbusTcpMaster {
 public:
  ModbusTcpMaster();
  ~ModbusTcpMaster();
  ModbusTcpMaster(const ModbusTcpMaster&) = delete;
  ModbusTcpMaster& operator=(const ModbusTcpMaster&) = delete;

  // One request (`pdu`: function code and data) to the unit `exchange.slave`; the answer as an
  // RTU frame has it without its checksum: unit id, function code, data.
  std::vector<std::uint8_t> transact(const LineSettings& line, const Exchange& exchange,
                                     const std::vector<std::uint8_t>& pdu);
  void close() noexcept;
  bool isOpen() const noexcept;
  void setTrace(TraceSink sink);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace Modbus::detail
