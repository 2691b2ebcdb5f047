// CreateBackup, ReviewSensorValues and LoadBackup: the backup list, the identifier list and the
// write-level list are paired by position.

#include <exception>
#include <string>

#include "dd/XMLReadDD.h"
#include "sensor/AccessCodeParameters.h"
#include "sensor/BackupSet.h"
#include "sensor/ClassDefinition.h"
#include "sensor/ParameterAccess.h"

namespace ClassDefinition {
namespace {

using XMLReadDD::TextColumn;

// The record's walk against the process-wide backup list, one ReadMB per position.
BackupWalk walkOf(Sensor& sensor, const TextColumn& identifiers) {
  BackupWalk walk;
  walk.positions = identifiers.size();
  walk.backedUp = [](std::size_t i) { return Sensor::StartingValue.at(i); };
  walk.current = [&sensor, &identifiers](std::size_t i) {
    return detail::readEntry(sensor, identifiers[i]);
  };
  walk.progress = [&sensor](std::size_t done, std::size_t total) {
    sensor.reportProgress(done, total);
  };
  return walk;
}

}  // namespace

void Sensor::CreateBackup() {
  selectDescription();
  try {
    writeLine(Lines::kCreatingBackup);
    const TextColumn identifiers = detail::description(*this).getAllZandelname();
    for (std::size_t i = 0; i < identifiers.size(); ++i) {
      reportProgress(i, identifiers.size());
      // What an access-code parameter holds may be the code last entered: it is not read and not
      // kept. Its place in the list holds 0, so that the positions still pair with the
      // identifiers; review and restore pass over it.
      if (isAccessCodeParameter(identifiers[i])) {
        StartingValue.append(std::int64_t{0});
        continue;
      }
      StartingValue.append(detail::readEntry(*this, identifiers[i]));
    }
    reportProgress(identifiers.size(), identifiers.size());
    writeLine(Lines::kBackupCreated);
  } catch (const std::exception&) {
    // The values read before the failure stay in the list.
    writeLine(Lines::kBackupFailed);
  }
}

// An entry without identifier cannot be read, so the review fails at it before writing its line.
void Sensor::ReviewSensorValues(bool UseWriteLevel) {
  selectDescription();
  writeLine(Lines::kReviewHeading);
  const XMLReadDD::Description dd = detail::description(*this);
  const TextColumn identifiers = dd.getAllZandelname();
  const TextColumn writeLevels = dd.getAllWriteLevel();
  BackupWalk walk = walkOf(*this, identifiers);
  walk.wanted = [&](std::size_t i) {
    return !isAccessCodeParameter(identifiers[i]) && (!UseWriteLevel || writableAt(writeLevels, i));
  };
  compareWithBackup(walk, [&](std::size_t i, const RegisterValue& backedUp, const RegisterValue&) {
    // The value may still be moving: report what the sensor holds now.
    const RegisterValue latest = detail::readEntry(*this, identifiers[i]);
    writeLine(Lines::changedValue(*identifiers[i], backedUp, latest));
  });
}

void Sensor::LoadBackup() {
  selectDescription();
  const XMLReadDD::Description dd = detail::description(*this);
  const TextColumn identifiers = dd.getAllZandelname();
  const TextColumn writeLevels = dd.getAllWriteLevel();
  BackupWalk walk = walkOf(*this, identifiers);
  walk.wanted = [&](std::size_t i) {
    return !isAccessCodeParameter(identifiers[i]) && writableAt(writeLevels, i);
  };
  restoreInTwoPasses(walk, [&](std::size_t i, const RegisterValue& backedUp) {
    WriteMB(*identifiers[i], backedUp);
    return true;
  });
  writeLine(Lines::kBackupLoaded);
}

std::string Lines::changedValue(const std::string& identifier, const RegisterValue& from,
                                const RegisterValue& to) {
  return "Value from " + identifier + " changed from: " + Modbus::toText(from) +
         " to: " + Modbus::toText(to);
}

}  // namespace ClassDefinition
