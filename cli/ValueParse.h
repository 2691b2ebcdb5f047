#pragma once
// Link settings from a backup file, checked with the rules of the link options.

#include <cstdint>
#include <optional>
#include <string>

#include "link/Link.h"

namespace Cli {

// ---- link settings ---------------------------------------------------------------------------
// The rules of the link options, for settings that come from elsewhere (a backup file).
inline constexpr int kShortestTimeoutMs = 1;
inline constexpr int kLongestTimeoutMs = 60000;

// Why a setting's value is not accepted (end of a sentence), or no value. Numbers arrive as the
// whole number they are; the caller refuses fractions and values beyond int64 before.
std::optional<std::string> slaveAddressProblem(std::int64_t address);
std::optional<std::string> baudRateProblem(std::int64_t baudrate);
std::optional<std::string> parityProblem(const std::string& parity);
std::optional<std::string> stopBitsProblem(std::int64_t stopbits);
std::optional<std::string> byteOrderProblem(std::int64_t byteorder);
std::optional<std::string> timeoutProblem(std::int64_t milliseconds);

}  // namespace Cli
