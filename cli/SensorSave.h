#pragma once
// `kvs-scan scan --save FILE`: what the scan found, as a sensor file (session/SensorFile.h) that
// every command that talks to a sensor takes with --sensor FILE.

#include <optional>
#include <string>
#include <vector>

#include "cli/LinkOptions.h"
#include "cli/ScanReport.h"

namespace Cli {

// Checks before the scan that FILE can be written (and is not the trace file); prints why not
// and returns the exit code.
std::optional<int> checkSaveTarget(const std::string& file, const LineOptions& line);

// Writes every sensor of `results` to FILE (with its serial number, read once more), owner-only
// and in one step; says so on standard error. Returns the exit code of a failure, if any.
std::optional<int> saveSensors(const std::string& file, const std::vector<PortScan>& results,
                               const LineOptions& line);

}  // namespace Cli
