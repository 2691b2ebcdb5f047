#pragma once
// Backup, review and restore on a session: which parameters are read and written, the batched
// walk over them, the rule that withholds secret parameters, and the restore policy with its
// report. The front ends show the results; nothing here prints.
//
// The long operations report their progress through Session::setProgress and stop with
// Cancelled when Session::cancel was asked for.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dd/XMLReadDD.h"
#include "sensor/BatchRead.h"
#include "sensor/ParameterRecipe.h"
#include "session/BackupFile.h"
#include "session/Session.h"

namespace Work {

using ClassDefinition::ParameterReadError;
using ClassDefinition::ParameterValues;
using ClassDefinition::ReadMode;

// The wanted positions of `ids` (the session's description's list), read on the session's record
// in `mode`. Throws ParameterReadError, or Cancelled.
ParameterValues readValues(Session& session, const XMLReadDD::TextColumn& ids,
                           const std::vector<bool>& wanted, ReadMode mode);

// A backup of every parameter of the session's description, the secret ones withheld (no value
// kept, `withheld` names them). The description file is kept as an absolute path, so that review
// and restore work from any folder. Throws ParameterReadError, or Cancelled.
struct TakenBackup {
  Backup backup;
  std::vector<std::string> withheld;
};
TakenBackup takeBackup(Session& session, ReadMode mode);

// A backup checked against the description it is used with: the same identifiers in the same
// order, the secret parameters withheld whatever the file holds.
struct BackupForSensor {
  Backup backup;
  XMLReadDD::TextColumn ids;
  XMLReadDD::TextColumn levels;  // write levels, paired by position
};
// The backup made ready for `description`, or why it does not belong to it (the first
// difference, as a sentence).
std::pair<std::optional<BackupForSensor>, std::string> matchBackup(
    Backup backup, const XMLReadDD::Description& description);

// A value of the backup or of the sensor at `position`, as the sensor means it in `byteOrder`
// (the file keeps the registers as they came).
Modbus::RegisterValue meant(const BackupForSensor& loaded, std::size_t position,
                            const Modbus::RegisterValue& value, int byteOrder);

// The positions a review compares: all but the withheld ones, only the writable ones where
// `writableOnly`. Throws ParameterError where the write levels cannot tell.
std::vector<bool> reviewedPositions(const BackupForSensor& loaded, bool writableOnly);
// The positions a restore may write: writable, with an identifier, not withheld. Throws
// ParameterError where the write levels cannot tell.
std::vector<bool> restorablePositions(const BackupForSensor& loaded);

struct Change {
  std::size_t position;
  Modbus::RegisterValue current;
};
// The wanted positions whose value on the sensor differs from the backup's, with that value.
std::vector<Change> changesOf(Session& session, const BackupForSensor& loaded,
                              const std::vector<bool>& wanted, ReadMode mode);

// A backed-up value that must not be written, and why.
struct Refusal {
  std::size_t position;
  std::string why;
};
// The backed-up values among `positions` that no register of their type holds (70000, -5 for
// 16 bits), or a text too long: checked before anything is read.
std::vector<Refusal> valuesNoRegisterHolds(const BackupForSensor& loaded,
                                           const XMLReadDD::Description& description,
                                           const std::vector<std::size_t>& positions);
// The backed-up values among `positions` outside the description's limits, in `byteOrder`.
std::vector<Refusal> valuesOutOfLimits(const BackupForSensor& loaded,
                                       const XMLReadDD::Description& description,
                                       const std::vector<std::size_t>& positions, int byteOrder);

// What a restore did: each parameter it wrote, could not write (and why) or did not get to.
struct RestoreOutcome {
  std::vector<std::size_t> written;
  std::vector<std::pair<std::size_t, std::string>> failed;
  std::vector<std::size_t> untried;
  std::optional<std::string> stopped;  // why it ended before its end (plain text)
  std::optional<ParameterReadError> readFailure;  // where a read stopped it

  bool complete() const { return failed.empty() && untried.empty() && !stopped; }
  void wrote(std::size_t position);
  void couldNotWrite(std::size_t position, const std::string& why);
};

// The record's two-pass restore of the `planned` positions on values read together; `beginPass`
// (optional) is told each pass (1, 2, then 3 for the check of writes whose answer was lost). A
// write the sensor refuses does not end the restore: the others are still written. A write whose
// answer did not come, but whose value the sensor then holds, counts as written. Throws
// Cancelled.
RestoreOutcome restoreBackup(Session& session, const BackupForSensor& loaded,
                             const std::vector<bool>& restorable,
                             const std::vector<std::size_t>& planned, ReadMode mode,
                             const std::function<void(int pass)>& beginPass = {});

}  // namespace Work
