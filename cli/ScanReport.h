#pragma once
// The result of a scan, for a person and as JSON.

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "sensor/ClassDefinition.h"

namespace Cli {

inline constexpr const char* kNoDescriptionNote = "Error - No DD Matched";

// "Even", "Odd", "None"; other texts unchanged.
std::string parityName(const std::string& letter);

// The accepted description file, or empty when no candidate matched (the record then still
// holds the last candidate tried).
std::string acceptedDescription(const ClassDefinition::Sensor& sensor);

// `combination`: the answering combination's number in the full search (1 ... 5928); with a
// narrowed plan it differs from `combinations_tried`, the record's Counter.
nlohmann::ordered_json scanResultJson(const ClassDefinition::Sensor& sensor, bool found,
                                      int combination);
void printScanResult(std::ostream& out, const ClassDefinition::Sensor& sensor);

}  // namespace Cli
