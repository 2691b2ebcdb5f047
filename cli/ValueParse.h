#pragma once
// Turns a value typed by a person into the register value that the parameter's data type
// takes, refusing values that do not fit before anything is sent.

#include <optional>
#include <string>

#include "link/RegisterValue.h"

namespace Cli {

// `dataType`: the parameter's Type (no value: one plain register); `length`: its Length (the
// byte count of a text). Throws std::invalid_argument with a sentence for a person.
Modbus::RegisterValue parseValueFor(const std::optional<std::string>& dataType,
                                    const std::optional<std::string>& length,
                                    const std::string& text);

}  // namespace Cli
