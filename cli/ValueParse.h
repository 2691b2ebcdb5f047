#pragma once
// Values before they reach a sensor: a value typed by a person or taken from a backup file is
// checked against the parameter's data type and the description's limits before anything is
// sent, and link settings from a backup file are checked with the rules of the link options.

#include <cstdint>
#include <optional>
#include <string>

#include "dd/XMLReadDD.h"
#include "link/Link.h"
#include "link/RegisterValue.h"

namespace Cli {

// What the description says about a parameter that matters for a value written to it: its
// `Type` (no value: one plain register), `Length` (the byte count of a text, as the write uses
// it) and the `Min` and `Max` of its `Properties`. Each the attribute's text or no value.
struct ParameterTraits {
  std::optional<std::string> type;
  std::optional<std::string> length;
  std::optional<std::string> min;
  std::optional<std::string> max;
};

// The traits of the parameter with the identifier `identifier` in `dd`.
ParameterTraits traitsOf(const XMLReadDD::Description& dd, const std::string& identifier);

// Why `value` cannot be written to the parameter, as the end of a sentence ("outside 0 to
// 65535"); no value when it can. Two parts:
// - typeProblem, whether the data type holds it at all:
//   "float": a number a 32-bit float holds (NaN and infinities too); "int32", "uint32": a whole
//   number of that range (a floating-point number only with a whole value: nothing is cut);
//   "string": a text of at most the 2 x registers the Length gives (a Length the write cannot
//   use refuses every text); every other type ("rawdata" included, written as one register): a
//   whole number from 0 to 65535, as a register holds it;
// - limitProblem, for a value that passed typeProblem: Min <= value <= Max where the description
//   gives them (a limit that is no number is not used; NaN and infinities are outside any
//   limit); a float compares as the 32-bit value the sensor will hold, and a plain register as
//   the sensor means it, its two bytes exchanged in byte orders 1 and 2 (`byteOrder`).
// valueProblem is both, for a value a person typed (byte order 0: as typed).
std::optional<std::string> typeProblem(const ParameterTraits& traits,
                                       const Modbus::RegisterValue& value);
std::optional<std::string> limitProblem(const ParameterTraits& traits,
                                        const Modbus::RegisterValue& value, int byteOrder);
std::optional<std::string> valueProblem(const ParameterTraits& traits,
                                        const Modbus::RegisterValue& value);

// The value of the text a person typed for the parameter, checked as valueProblem does. Numbers
// are read with the project's number rules (blanks around and one sign allowed). Throws
// std::invalid_argument with a sentence for a person.
Modbus::RegisterValue parseValueFor(const ParameterTraits& traits, const std::string& text);

// Whether a value read back after a write shows that the write took: the same value, where a
// float compares as the 32-bit value written (0.1 holds as 0.1f) unless that value is not
// the one asked for within a float's precision (1e-50 held as 0 did not take), and a text as
// the registers written (padded with blanks).
bool writeTook(const ParameterTraits& traits, const Modbus::RegisterValue& written,
               const Modbus::RegisterValue& readBack);

}  // namespace Cli
