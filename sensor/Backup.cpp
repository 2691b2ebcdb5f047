// Backup, review and restore of a sensor's whole parameter set. The backup list is paired with
// the identifier list by position, and so is the write-level list: this relies on every parameter
// of the description having one ModbusOptions and one Properties element.

#include <exception>
#include <string>
#include <utility>

#include "dd/XMLReadDD.h"
#include "sensor/ClassDefinition.h"
#include "sensor/ParameterAccess.h"
#include "sensor/ValueCompare.h"

namespace ClassDefinition {
namespace {

using XMLReadDD::OptionalText;
using XMLReadDD::TextColumn;

const OptionalText& entryAt(const TextColumn& column, std::size_t index, const char* what) {
  if (index >= column.size()) {
    throw ParameterError(std::string("the description's ") + what + " list ends before position " +
                         std::to_string(index));
  }
  return column[index];
}

// Only exactly "false" protects a parameter; no value or any other text means writable.
bool isReadOnly(const OptionalText& writeLevel) {
  return writeLevel && *writeLevel == "false";
}

// One pass of the restore: writes every writable parameter whose value differs from the backup.
void restorePass(Sensor& sensor, const TextColumn& identifiers, const TextColumn& writeLevels,
                 std::size_t pass) {
  const std::size_t n = identifiers.size();
  for (std::size_t i = 0; i < n; ++i) {
    sensor.reportProgress(pass * n + i, 2 * n);
    if (isReadOnly(entryAt(writeLevels, i, "write-level"))) continue;
    const RegisterValue backedUp = Sensor::StartingValue.at(i);
    const RegisterValue current = detail::readEntry(sensor, identifiers[i]);
    if (!sameValue(backedUp, current)) sensor.WriteMB(*identifiers[i], backedUp);
  }
}

}  // namespace

void Sensor::CreateBackup() {
  if (!hasOwnLink()) XMLReadDD::setDDlocation(DDLocation.get());
  try {
    writeLine("Creating a Backup of the sensor, please wait");
    const TextColumn identifiers = detail::description(*this).getAllZandelname();
    for (std::size_t i = 0; i < identifiers.size(); ++i) {
      reportProgress(i, identifiers.size());
      StartingValue.append(detail::readEntry(*this, identifiers[i]));
    }
    reportProgress(identifiers.size(), identifiers.size());
    writeLine("Backup successfully created");
  } catch (const std::exception&) {
    // The values read before the failure stay in the list.
    writeLine("Backup failed");
  }
}

// An entry without identifier cannot be read, so the review fails at it before writing its line;
// review lines therefore always name a real identifier.
void Sensor::ReviewSensorValues(bool UseWriteLevel) {
  if (!hasOwnLink()) XMLReadDD::setDDlocation(DDLocation.get());
  writeLine("Changed parameter in reference to the Backup:");
  const XMLReadDD::Description dd = detail::description(*this);
  const TextColumn identifiers = dd.getAllZandelname();
  const TextColumn writeLevels = dd.getAllWriteLevel();
  for (std::size_t i = 0; i < identifiers.size(); ++i) {
    reportProgress(i, identifiers.size());
    if (UseWriteLevel && isReadOnly(entryAt(writeLevels, i, "write-level"))) continue;
    const RegisterValue backedUp = StartingValue.at(i);
    const RegisterValue current = detail::readEntry(*this, identifiers[i]);
    if (sameValue(backedUp, current)) continue;
    // The value may still be moving: report what the sensor holds now.
    const RegisterValue latest = detail::readEntry(*this, identifiers[i]);
    writeLine("Value from " + *identifiers[i] + " changed from: " + Modbus::toText(backedUp) +
              " to: " + Modbus::toText(latest));
  }
  reportProgress(identifiers.size(), identifiers.size());
}

// Two passes: a parameter that depends on another one may only take its value once the other
// has been restored.
void Sensor::LoadBackup() {
  if (!hasOwnLink()) XMLReadDD::setDDlocation(DDLocation.get());
  const XMLReadDD::Description dd = detail::description(*this);
  const TextColumn identifiers = dd.getAllZandelname();
  const TextColumn writeLevels = dd.getAllWriteLevel();
  restorePass(*this, identifiers, writeLevels, 0);
  restorePass(*this, identifiers, writeLevels, 1);
  reportProgress(2 * identifiers.size(), 2 * identifiers.size());
  writeLine("Loaded Backup to sensor");
}

}  // namespace ClassDefinition
