#pragma once
// Shared by the parameter operations of Sensor (not part of the module's interface).

#include <optional>
#include <string>

#include "link/RegisterValue.h"

namespace ClassDefinition {
class Sensor;

namespace detail {

// Makes the record's link settings and device description the process-wide ones.
void applyRecord(const Sensor& sensor);

// ReadMB for an entry of the identifier list. An entry without identifier names no parameter
// (neither by identifier nor by name), so reading it fails with ParameterError.
Modbus::RegisterValue readEntry(Sensor& sensor, const std::optional<std::string>& identifier);

}  // namespace detail
}  // namespace ClassDefinition
