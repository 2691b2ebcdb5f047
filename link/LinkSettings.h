#pragma once
// The seven link settings of one serial port as one value, and the one set of rules a setting's
// value must follow: the link refuses a transaction with a setting outside them; the command
// line's options and a backup file's settings are checked by the same functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/RegisterValue.h"

namespace Modbus {

// The slave addresses a request can go to: 0 is a broadcast, to which no slave answers, and
// addresses above 247 are reserved.
inline constexpr int kLowestSlaveAddress = 1;
inline constexpr int kHighestSlaveAddress = 247;

// The response time-outs a person may give, in milliseconds (the search's fast pace goes below).
inline constexpr int kShortestTimeoutMs = 1;
inline constexpr int kLongestTimeoutMs = 60000;

// The seven link settings, in declaration order, with their initial values.
struct LinkSettings {
  int MBadress = 247;
  std::string parity = "E";
  int baudrate = 19200;
  StopBitsValue stopbits = 1;
  ByteOrderValue byteorder = 3;
  std::string comport = "COM8";
  double MBTimeout = 0.04;  // seconds

  bool operator==(const LinkSettings&) const = default;
};

// True for the baud rates a serial port of this link can be set to.
bool isLineSpeed(int baudrate);

// Why a setting's value is not accepted, as the end of a sentence ("not 1 or 2"); no value where
// it is. Numbers arrive as the whole number they are: callers refuse fractions before.
std::optional<std::string> slaveAddressProblem(std::int64_t address);
std::optional<std::string> baudRateProblem(std::int64_t baudrate);
std::optional<std::string> parityProblem(std::string_view parity);
std::optional<std::string> stopBitsProblem(std::int64_t stopbits);
std::optional<std::string> byteOrderProblem(std::int64_t byteorder);
std::optional<std::string> timeoutProblem(std::int64_t milliseconds);

}  // namespace Modbus
