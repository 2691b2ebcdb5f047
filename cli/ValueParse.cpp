/*
 * Checks link settings one at a time: each function returns no value for a usable setting, or else
 * the end of a sentence saying why it is refused. They share no state and do not call each other,
 * so their order is free.
 */
#include "cli/ValueParse.h"

#include <cstdint>
#include <limits>

#include "link/Link.h"
#include "link/WordOrder.h"

namespace Cli {

// ---- link settings ---------------------------------------------------------------------------

std::optional<std::string> slaveAddressProblem(std::int64_t address) {
  if (address < Modbus::kLowestSlaveAddress || address > Modbus::kHighestSlaveAddress) {
    return "not a slave address (" + std::to_string(Modbus::kLowestSlaveAddress) + " to " +
           std::to_string(Modbus::kHighestSlaveAddress) + ")";
  }
  return std::nullopt;
}

std::optional<std::string> baudRateProblem(std::int64_t baudrate) {
  // The range is tested before the cast because narrowing could turn a wrong number into a
  // plausible one: 4294976896 (2^32 + 9600) would become 9600 in a 32-bit int.
  if (baudrate < 1 || baudrate > std::numeric_limits<int>::max() ||
      !Modbus::isLineSpeed(static_cast<int>(baudrate))) {
    return std::string("not a baud rate a serial port can be set to (such as 9600 or 19200)");
  }
  return std::nullopt;
}

std::optional<std::string> parityProblem(const std::string& parity) {
  // An exact match: "e", "even" and an empty text are refused.
  if (parity != "E" && parity != "N" && parity != "O") return std::string("not E, N or O");
  return std::nullopt;
}

std::optional<std::string> stopBitsProblem(std::int64_t stopbits) {
  if (stopbits != 1 && stopbits != 2) return std::string("not 1 or 2");
  return std::nullopt;
}

std::optional<std::string> byteOrderProblem(std::int64_t byteorder) {
  // Range before cast here too, or 4294967296 would narrow to code 0.
  if (byteorder < 0 || byteorder > std::numeric_limits<int>::max() ||
      !Modbus::isByteOrderCode(static_cast<int>(byteorder))) {
    return std::string("not a byte order code (0 to 3)");
  }
  return std::nullopt;
}

std::optional<std::string> timeoutProblem(std::int64_t milliseconds) {
  // Both limits are themselves accepted.
  if (milliseconds < kShortestTimeoutMs || milliseconds > kLongestTimeoutMs) {
    return "outside " + std::to_string(kShortestTimeoutMs) + " to " +
           std::to_string(kLongestTimeoutMs) + " milliseconds";
  }
  return std::nullopt;
}

}  // namespace Cli
