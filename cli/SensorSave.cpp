/*
 * Handles the file of a scan's --save at both ends of the scan. checkSaveTarget tries the target
 * beforehand, so an unusable file is reported before time goes into a search; saveSensors later
 * flattens the per-port results into one list and writes it in a single step. Both return an exit
 * code only on failure; an empty result lets the command go on.
 */
#include "cli/SensorSave.h"

#include <iostream>

#include "cli/ExitCodes.h"
#include "cli/Session.h"
#include "common/SystemText.h"
#include "common/Text.h"
#include "common/Version.h"
#include "session/BackupFile.h"
#include "session/SensorFile.h"

namespace Cli {

std::optional<int> checkSaveTarget(const std::string& file, const LineOptions& line) {
  if (auto code = traceOverFile(line, "--save", file)) return code;
  try {
    // Built only for the exception its constructor may throw; the object is gone at the end of the
    // try block.
    Work::BackupTarget target(SystemText::pathFromUtf8(file));
  } catch (const std::exception& e) {
    std::cerr << Text::escapeControl(e.what()) << " Nothing was scanned.\n";
    return kExitFailed;
  }
  return std::nullopt;
}

std::optional<int> saveSensors(const std::string& file, const std::vector<PortScan>& results,
                               const LineOptions& line) {
  // Ports in scan order, then sensors within each port: two on the first port and one on the
  // second are offered as --entry 1 to 3.
  std::vector<Work::FoundSensor> sensors;
  for (const PortScan& result : results)
    for (const auto& device : result.outcome.sensors) {
      Work::FoundSensor sensor = Work::foundSensorOf(device, result.port, Version::line("kvs-scan"));
      // A failed read costs only the serial number; the sensor is still added to the list.
      if (const auto why = Work::readSerialNumber(sensor, echoSetting(line.echo)))
        std::cerr << "The serial number of the sensor on " << Text::escapeControl(result.port)
                  << " is not saved: " << Text::escapeControl(*why) << '\n';
      sensors.push_back(std::move(sensor));
    }
  // Finding nothing is not a failure of saving: nothing is written here and no exit code is
  // returned.
  if (sensors.empty()) {
    std::cerr << Text::escapeControl(file) << " was not written: no sensor was found.\n";
    return std::nullopt;
  }
  try {
    Work::writeFileAtomically(SystemText::pathFromUtf8(file), Work::sensorFileText(sensors));
  } catch (const std::exception& e) {
    std::cerr << "The sensor file was not written: " << Text::escapeControl(e.what()) << '\n';
    return kExitFailed;
  }
  std::cerr << "Saved " << sensors.size() << (sensors.size() == 1 ? " sensor" : " sensors")
            << " to " << Text::escapeControl(file)
            << (sensors.size() == 1 ? "; use it with --sensor "
                                    : "; use one with --entry N (1 to " +
                                          std::to_string(sensors.size()) + ") and --sensor ")
            << Text::escapeControl(file) << ".\n";
  return std::nullopt;
}

}  // namespace Cli
