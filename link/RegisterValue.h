#pragma once
// Values that travel between the device description, the record and the Modbus link.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace Modbus {

using Registers = std::vector<std::uint16_t>;

// What a typed read returns and a typed write takes: a whole number ("int32", "uint32", plain
// registers), a floating-point number ("float"), a text ("string") or a register list ("rawdata").
using RegisterValue = std::variant<std::int64_t, double, std::string, Registers>;

// Stop bits and byte order normally hold a number; after a failed detection they hold a marker
// text ("Not valid!" / "Not valid"), which the link hands to the serial layer unchanged.
using StopBitsValue = std::variant<int, std::string>;
using ByteOrderValue = std::variant<int, std::string>;

inline constexpr const char* kStopBitsMarker = "Not valid!";
inline constexpr const char* kByteOrderMarker = "Not valid";

// Text form for people: whole numbers in decimal, floating-point numbers in the shortest form
// that reads back the same value (as a single-precision value where one holds it exactly, as
// every value read from a sensor does: 998.2, not 998.2000122070312), texts unchanged, register
// lists as "[1, 2, 3]".
std::string toText(const RegisterValue& value);
std::string toText(const StopBitsValue& value);  // also serves ByteOrderValue (same type)

}  // namespace Modbus
