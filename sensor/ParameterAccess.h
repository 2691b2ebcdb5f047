#pragma once
// Shared by the parameter operations of Sensor (not part of the module's interface).

#include <optional>
#include <string>

#include "dd/XMLReadDD.h"
#include "link/RegisterValue.h"

namespace ClassDefinition {
class Sensor;

namespace detail {

// The record's link settings, and on the process-wide link also the current description file.
void applyRecord(const Sensor& sensor);
// The record's description, read now.
XMLReadDD::Description description(const Sensor& sensor);

// Typed transfers on the record's link with the settings applied last.
Modbus::RegisterValue transferRead(const Sensor& sensor, const std::string& type, long address,
                                   long count);
void transferWrite(const Sensor& sensor, const std::string& type, long address, long count,
                   const Modbus::RegisterValue& value);

// ReadMB for an entry of the identifier list. An entry without identifier names no parameter
// (neither by identifier nor by name), so reading it fails with ParameterError.
Modbus::RegisterValue readEntry(Sensor& sensor, const std::optional<std::string>& identifier);

}  // namespace detail
}  // namespace ClassDefinition
