/*
 * Holds the rules for single setting values: each check returns nothing for an accepted value and
 * otherwise the reason, which the caller puts into its own message. The checks take 64-bit
 * numbers, so that a value too large for int can be judged before it is narrowed.
 */
#include "link/LinkSettings.h"

#include <algorithm>
#include <array>
#include <limits>

#include "link/WordOrder.h"

namespace Modbus {

bool isLineSpeed(int baudrate) {
  static constexpr std::array<int, 22> kRates{
      50,   75,   110,   134,   150,   200,    300,    600,    1200,   1800,   2400,
      4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 500000, 576000, 921600};
  // Only exact matches count: a rate between two entries, such as 10000, is refused and not
  // rounded.
  return std::find(kRates.begin(), kRates.end(), baudrate) != kRates.end();
}

std::optional<std::string> slaveAddressProblem(std::int64_t address) {
  if (address < kLowestSlaveAddress || address > kHighestSlaveAddress) {
    return "not a slave address (" + std::to_string(kLowestSlaveAddress) + " to " +
           std::to_string(kHighestSlaveAddress) + ")";
  }
  return std::nullopt;
}

std::optional<std::string> baudRateProblem(std::int64_t baudrate) {
  // The int range is tested first because the cast could wrap: 4294976896 would become 9600 and
  // pass as a valid rate.
  if (baudrate < 1 || baudrate > std::numeric_limits<int>::max() ||
      !isLineSpeed(static_cast<int>(baudrate))) {
    return std::string("not a baud rate a serial port can be set to (such as 9600 or 19200)");
  }
  return std::nullopt;
}

std::optional<std::string> parityProblem(std::string_view parity) {
  if (parity != "E" && parity != "N" && parity != "O") return std::string("not E, N or O");
  return std::nullopt;
}

std::optional<std::string> stopBitsProblem(std::int64_t stopbits) {
  if (stopbits != 1 && stopbits != 2) return std::string("not 1 or 2");
  return std::nullopt;
}

std::optional<std::string> byteOrderProblem(std::int64_t byteorder) {
  // Same order as for the baud rate: without the range test 4294967297 would narrow to code 1.
  if (byteorder < 0 || byteorder > std::numeric_limits<int>::max() ||
      !isByteOrderCode(static_cast<int>(byteorder))) {
    return std::string("not a byte order code (0 to 3)");
  }
  return std::nullopt;
}

std::optional<std::string> timeoutProblem(std::int64_t milliseconds) {
  if (milliseconds < kShortestTimeoutMs || milliseconds > kLongestTimeoutMs) {
    return "outside " + std::to_string(kShortestTimeoutMs) + " to " +
           std::to_string(kLongestTimeoutMs) + " milliseconds";
  }
  return std::nullopt;
}

}  // namespace Modbus
