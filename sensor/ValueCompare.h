#pragma once
// Whether two register values are the same value, as backup review and restore judge a change.

#include "link/RegisterValue.h"

namespace ClassDefinition {

// Numbers compare by numeric value across whole and floating-point numbers (7 and 7.0 are the
// same; two NaNs are taken as the same reading), texts character by character, register lists
// entry by entry. Values of different kinds (a number and a text) are never the same.
bool sameValue(const Modbus::RegisterValue& a, const Modbus::RegisterValue& b);

}  // namespace ClassDefinition
