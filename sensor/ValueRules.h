#pragma once
// The checks a value passes before it is written to a parameter, and the judgement whether a
// write took. Each problem is the end of a sentence ("outside 0 to 65535"); no value: none.

#include <optional>
#include <string>

#include "link/RegisterValue.h"
#include "sensor/ParameterRecipe.h"

namespace ClassDefinition {

// Whether the data type holds `value` at all. "float": a number a 32-bit float holds (NaN and
// infinities too); "int32", "uint32": a whole number of that range (a floating-point number only
// with a whole value: nothing is cut); "string": a text of at most the registers Length gives,
// two characters each; every other type ("rawdata" too, written as one register): 0 to 65535.
std::optional<std::string> typeProblem(const ParameterRecipe& parameter,
                                       const Modbus::RegisterValue& value);
// For a value that passed typeProblem: Min <= value <= Max where given (a limit that is no
// number is not used; NaN and infinities lie outside any limit). A float compares as the 32-bit
// value the sensor will hold, a plain register as the sensor means it: its bytes exchanged in
// byte orders 1 and 2.
std::optional<std::string> limitProblem(const ParameterRecipe& parameter,
                                        const Modbus::RegisterValue& value, int byteOrder);
// Both, for a value a person typed (byte order 0: as typed).
std::optional<std::string> valueProblem(const ParameterRecipe& parameter,
                                        const Modbus::RegisterValue& value);
// For a backed-up value: typeProblem, and a text must fill its registers (written padded, it
// would never read back as it stands).
std::optional<std::string> restoreProblem(const ParameterRecipe& parameter,
                                          const Modbus::RegisterValue& value);

// The value of a text a person typed, checked as valueProblem does (the project's number rules:
// blanks around and one sign allowed). Throws std::invalid_argument with a sentence.
Modbus::RegisterValue parseValueFor(const ParameterRecipe& parameter, const std::string& text);

// Whether the value read back shows that the write took: a float as the 32-bit value written,
// unless that is not the value asked for within a float's precision (1e-50 held as 0 did not
// take); a text as the registers written, padded with blanks.
bool writeTook(const ParameterRecipe& parameter, const Modbus::RegisterValue& written,
               const Modbus::RegisterValue& readBack);

}  // namespace ClassDefinition
