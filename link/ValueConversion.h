#pragma once
// Conversions between register values and what goes into registers, for the typed writes.
// Every failure is a LinkError of kind Conversion.

#include <cstdint>
#include <string>

#include "link/Modbus.h"

namespace Modbus::detail {

// A number unchanged; a text only if it spells a number (blanks around it allowed).
double toFloatingPoint(const RegisterValue& value);
// A number loses its fraction (cut toward zero); a text only if it spells a whole number.
// The result must lie within [lowest, highest].
std::int64_t toWholeNumber(const RegisterValue& value, std::int64_t lowest, std::int64_t highest);
// One plain register: a whole number from -32768 to 65535 (negative ones in two's complement) or
// a floating-point number with a whole value in that range; nothing else.
std::uint16_t toSingleRegister(const RegisterValue& value);
// `text` in `count` registers, two characters a register, the first in the high byte; a shorter
// text is padded with blanks, a longer one cut.
Registers textToRegisters(const std::string& text, long count);
std::string registersToText(const Registers& registers);

}  // namespace Modbus::detail
