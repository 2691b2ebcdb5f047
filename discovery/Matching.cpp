// Choosing the device description of the sensor that answered the identity read.

#include <cctype>
#include <exception>
#include <string>
#include <variant>

#include "common/Text.h"
#include "dd/XMLReadDD.h"
#include "discovery/ByteOrder.h"
#include "discovery/SupportFunctions.h"

namespace SupportFunctions {

namespace {

// What is wrong with a candidate, for the one diagnostic line that names it.
using Problem = std::string;

// Min first, then Max, each stored as soon as it is read.
std::optional<Problem> storeFloat0Limits(Sensor& sensor, const std::string& path,
                                         const std::string& float0) {
  try {
    const XMLReadDD::Description dd = XMLReadDD::Description::open(path);  // once for both
    const auto min = referenceLimit(dd, float0, "Min");
    if (const auto* problem = std::get_if<Problem>(&min)) return *problem;
    sensor.Float0Min = std::get<double>(min);
    const auto max = referenceLimit(dd, float0, "Max");
    if (const auto* problem = std::get_if<Problem>(&max)) return *problem;
    sensor.Float0Max = std::get<double>(max);
    return std::nullopt;
  } catch (const std::exception& error) {
    return Problem(error.what());
  } catch (...) {
    return Problem("the file cannot be read");
  }
}

void storeIdentifiers(Sensor& sensor, const DetectionIdentifiers& ids) {
  sensor.DDLocationSerialNumber = ids.serialNumber;
  sensor.DDLoactionFloat0 = ids.float0;
  // Only the family's own framing field: the other one keeps what it held.
  if (ids.framingIsStopBits)
    sensor.DDLocationStopBits = ids.framing;
  else
    sensor.DDLocationParityANDStopBits = ids.framing;
}

// The sensor must answer the three reads as the file describes them; the values do not matter.
bool probesSucceed(Sensor& sensor, const DetectionIdentifiers& ids) {
  try {
    sensor.ReadMB(ids.serialNumber);
    sensor.ReadMB(ids.float0);
    sensor.ReadMB(ids.framing);
    return true;
  } catch (...) {
    return false;
  }
}

// True when the candidate is accepted.
bool tryCandidate(Sensor& sensor, const std::string& family, const std::string& path) {
  const auto name = cutTypeAndVersion(path);
  if (!name || name->type != family) return false;  // notes.xml, a copy, another family

  sensor.useDescription(path);
  const auto ids = detectionIdentifiers(name->type, name->version);
  if (!ids) return false;
  storeIdentifiers(sensor, *ids);

  if (const auto problem = storeFloat0Limits(sensor, path, ids->float0)) {
    sensor.writeLine("Skipped DD " + Text::escapeControl(path) + ": " + *problem);
    return false;
  }
  if (!probesSucceed(sensor, *ids)) return false;

  sensor.writeLine((ids->framingIsStopBits ? "Matched NPX DD " : "Matched RTA DD ") + path);
  return true;
}

bool anyAccepted(Sensor& sensor, const std::string& family,
                 const std::vector<std::string>& candidates) {
  for (const auto& path : candidates)
    if (tryCandidate(sensor, family, path)) return true;
  return false;
}

}  // namespace

void MatchDDtoDevice(Sensor& sensor, const std::filesystem::path& companionFolder) {
  const std::string identity = sensor.Device;
  const std::string family = familyOf(identity);
  sensor.writeLine(family + " " + identity);

  const std::filesystem::path workingDirectory(".");
  auto candidates = findDDCandidates(companionFolder, false);
  if (candidates.empty()) candidates = findDDCandidates(workingDirectory, true);
  if (anyAccepted(sensor, family, candidates)) return;
  // Second pass: the working directory, searched anew (a file may have been put there meanwhile).
  if (anyAccepted(sensor, family, findDDCandidates(workingDirectory, true))) return;

  sensor.Exceptionmessage.append(kNoDDMatchedNote);
}

}  // namespace SupportFunctions
