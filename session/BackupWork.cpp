/*
 * Carries out backup, review and restore of a session's parameters. Identifiers, write levels,
 * backup entries and the wanted flags are parallel lists indexed by position; matchBackup
 * establishes this, and the functions taking a BackupForSensor rely on it without checking again.
 * walkOf joins the backed-up values with fresh reads of the sensor, and changesOf and
 * restoreBackup pass that walk on to the comparison or the two-pass restore. Access-code entries
 * keep their place but are marked withheld, which leaves them out of the position lists built
 * here.
 */
#include "session/BackupWork.h"

#include <algorithm>
#include <filesystem>

#include "common/SystemText.h"
#include "sensor/AccessCodeParameters.h"
#include "sensor/BackupSet.h"
#include "sensor/SensorValue.h"
#include "sensor/ValueCompare.h"
#include "sensor/ValueRules.h"

namespace Work {

using ClassDefinition::isAccessCodeParameter;
using Modbus::RegisterValue;
using XMLReadDD::TextColumn;

// The backup, the walk and the last check of a restore all read through here, so they share the
// progress reports. `wanted` holds one flag for each entry of `ids`.
ParameterValues readValues(Session& session, const TextColumn& ids,
                           const std::vector<bool>& wanted, ReadMode mode) {
  ClassDefinition::Sensor& sensor = session.sensor();
  return ClassDefinition::readParameters(
      sensor, session.description(), ids, wanted, mode,
      [&sensor](std::size_t done, std::size_t total) { sensor.reportProgress(done, total); });
}

TakenBackup takeBackup(Session& session, ReadMode mode) {
  const XMLReadDD::Description& dd = session.description();
  const TextColumn ids = dd.getAllZandelname();
  TakenBackup taken;
  // Every position starts as wanted, those without an identifier included; only access codes are
  // taken out, before anything is read.
  std::vector<bool> wanted(ids.size(), true);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!isAccessCodeParameter(ids[i])) continue;
    wanted[i] = false;
    taken.withheld.push_back(*ids[i]);
  }
  const ParameterValues values = readValues(session, ids, wanted, mode);
  taken.backup.dd = SystemText::utf8FromPath(
      std::filesystem::absolute(SystemText::pathFromUtf8(session.settings().dd)));
  taken.backup.link = session.settings();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // A parameter without an identifier cannot be looked up by name, so its type stays empty.
    const auto type = ids[i] ? dd.getParameterAttributeZandel(*ids[i], nullptr, "Type")
                             : XMLReadDD::OptionalText{};
    // A withheld parameter still gets an entry, with 0 as a filler. Leaving it out would shift all
    // later entries, and firstDifference would then reject the backup. The value is dereferenced
    // only where it was asked for.
    if (wanted[i])
      taken.backup.parameters.push_back({ids[i], type, *values[i]});
    else
      taken.backup.parameters.push_back({ids[i], type, std::int64_t{0}, true});
  }
  return taken;
}

std::pair<std::optional<BackupForSensor>, std::string> matchBackup(
    Backup backup, const XMLReadDD::Description& description) {
  BackupForSensor loaded;
  loaded.ids = description.getAllZandelname();
  loaded.levels = description.getAllWriteLevel();
  // This must precede everything else: the code below and the later functions pair backup entries
  // with the description by index alone.
  if (auto difference = firstDifference(backup, loaded.ids))
    return {std::nullopt, std::move(*difference)};
  // The mark is only ever added. An access code whose value stands in the file loses it here, and
  // an entry the file marks as withheld stays so whatever its identifier.
  for (BackupEntry& entry : backup.parameters) {
    if (!isAccessCodeParameter(entry.id)) continue;
    entry.withheld = true;
    entry.value = std::int64_t{0};
  }
  loaded.backup = std::move(backup);
  return {std::move(loaded), std::string{}};
}

// The type is taken from the backup entry, not from the description. `position` is not
// range-checked.
RegisterValue meant(const BackupForSensor& loaded, std::size_t position,
                    const RegisterValue& value, int byteOrder) {
  const BackupEntry& entry = loaded.backup.parameters[position];
  return ClassDefinition::meantValue(entry.type.value_or(std::string{}), value, byteOrder);
}

std::vector<bool> reviewedPositions(const BackupForSensor& loaded, bool writableOnly) {
  std::vector<bool> wanted(loaded.ids.size());
  // The order of the tests matters: writableAt can throw, and it is not asked for withheld entries
  // or when `writableOnly` is off.
  for (std::size_t i = 0; i < loaded.ids.size(); ++i)
    wanted[i] = !loaded.backup.parameters[i].withheld &&
                (!writableOnly || ClassDefinition::writableAt(loaded.levels, i));
  return wanted;
}

std::vector<bool> restorablePositions(const BackupForSensor& loaded) {
  std::vector<bool> restorable(loaded.ids.size());
  for (std::size_t i = 0; i < loaded.ids.size(); ++i) {
    const BackupEntry& entry = loaded.backup.parameters[i];
    // Unlike a review, a restore needs the identifier, because WriteMB addresses the parameter by
    // it and both writeBack and refusals dereference it.
    restorable[i] = entry.id && !entry.withheld && ClassDefinition::writableAt(loaded.levels, i);
  }
  return restorable;
}

namespace {

// The walk of review and restore over the positions `wanted`, read together; `beginPass` is told
// each pass.
ClassDefinition::BackupWalk walkOf(Session& session, const BackupForSensor& loaded,
                                   const std::vector<bool>& wanted, ReadMode mode,
                                   const std::function<void(int)>& beginPass) {
  // The counter is shared because the function object holding it may be copied; all copies must
  // count the same passes. The session, the backup and `wanted` are captured by reference, so the
  // walk must not outlive them, while beginPass is copied.
  auto pass = std::make_shared<int>(0);
  return ClassDefinition::readTogether(
      wanted, [&loaded](std::size_t i) { return loaded.backup.parameters[i].value; },
      [&session, &loaded, &wanted, mode, beginPass, pass] {
        // Incremented before the call, so the first pass is reported as 1.
        if (beginPass) beginPass(++*pass);
        return readValues(session, loaded.ids, wanted, mode);
      });
}

// `positions` must name entries with an identifier, such as those restorablePositions selects.
// `problem` returns a reason or nothing, and the refusals keep the order of `positions`.
template <class Problem>
std::vector<Refusal> refusals(const BackupForSensor& loaded,
                              const XMLReadDD::Description& description,
                              const std::vector<std::size_t>& positions, Problem problem) {
  std::vector<Refusal> refused;
  for (const std::size_t i : positions) {
    const BackupEntry& entry = loaded.backup.parameters[i];
    if (auto why = problem(ClassDefinition::recipeOf(description, *entry.id), entry.value))
      refused.push_back({i, std::move(*why)});
  }
  return refused;
}

// A failure after which no further write can reach the sensor.
bool lineIsGone(const std::exception& failure) {
  // The link error may arrive directly or as the cause inside a ParameterError, so both are looked
  // at. With neither, the pointer stays null, the answer is false and the restore goes on.
  const auto* link = dynamic_cast<const Modbus::LinkError*>(&failure);
  if (const auto* parameter = dynamic_cast<const ClassDefinition::ParameterError*>(&failure))
    if (parameter->lineCause()) link = &*parameter->lineCause();
  return link != nullptr && link->kind() == Modbus::LinkError::Kind::PortUnavailable;
}

// A write whose answer was lost or garbled: the sensor may have taken it.
bool answerLost(const std::exception& failure) {
  const auto* link = dynamic_cast<const Modbus::LinkError*>(&failure);
  if (const auto* parameter = dynamic_cast<const ClassDefinition::ParameterError*>(&failure))
    if (parameter->lineCause()) link = &*parameter->lineCause();
  return link != nullptr && (link->kind() == Modbus::LinkError::Kind::Timeout ||
                             link->kind() == Modbus::LinkError::Kind::BadAnswer);
}

}  // namespace

std::vector<Change> changesOf(Session& session, const BackupForSensor& loaded,
                              const std::vector<bool>& wanted, ReadMode mode) {
  std::vector<Change> changes;
  // Only the sensor's value is stored, as the backup's can be found by position in `loaded`. The
  // empty function means that no pass is announced.
  ClassDefinition::compareWithBackup(
      walkOf(session, loaded, wanted, mode, {}),
      [&changes](std::size_t i, const RegisterValue&, const RegisterValue& now) {
        changes.push_back({i, now});
      });
  return changes;
}

std::vector<Refusal> valuesNoRegisterHolds(const BackupForSensor& loaded,
                                           const XMLReadDD::Description& description,
                                           const std::vector<std::size_t>& positions) {
  return refusals(loaded, description, positions, ClassDefinition::restoreProblem);
}

std::vector<Refusal> valuesOutOfLimits(const BackupForSensor& loaded,
                                       const XMLReadDD::Description& description,
                                       const std::vector<std::size_t>& positions, int byteOrder) {
  return refusals(loaded, description, positions,
                  [byteOrder](const ClassDefinition::ParameterRecipe& parameter,
                              const RegisterValue& value) {
                    // The type is tested before the limits, so a value that fails both is reported
                    // with the type's reason.
                    if (auto problem = ClassDefinition::typeProblem(parameter, value))
                      return problem;
                    return ClassDefinition::limitProblem(parameter, value, byteOrder);
                  });
}

// Keeps a position in at most one of the two lists and only once in `written`. One that failed in
// the first pass and succeeded in the second moves over, and its old reason is dropped.
void RestoreOutcome::wrote(std::size_t position) {
  std::erase_if(failed, [position](const auto& entry) { return entry.first == position; });
  if (std::find(written.begin(), written.end(), position) == written.end())
    written.push_back(position);
}

// A position already written stays written even if a later attempt fails. Otherwise the newest
// reason replaces the earlier one, so a parameter that fails in both passes is listed once.
void RestoreOutcome::couldNotWrite(std::size_t position, const std::string& why) {
  std::erase_if(failed, [position](const auto& entry) { return entry.first == position; });
  if (std::find(written.begin(), written.end(), position) == written.end())
    failed.emplace_back(position, why);
}

RestoreOutcome restoreBackup(Session& session, const BackupForSensor& loaded,
                             const std::vector<bool>& restorable,
                             const std::vector<std::size_t>& planned, ReadMode mode,
                             const std::function<void(int pass)>& beginPass) {
  ClassDefinition::Sensor& sensor = session.sensor();
  RestoreOutcome outcome;
  std::vector<bool> lost(restorable.size(), false);  // written, the answer lost
  // Used where the restore ends early: whatever was planned and is in neither list is untried.
  // With 2, 5 and 9 planned, 2 written and 5 failed, this leaves 9.
  const auto leaveUntried = [&] {
    for (const std::size_t position : planned) {
      const bool handled =
          std::find(outcome.written.begin(), outcome.written.end(), position) !=
              outcome.written.end() ||
          std::any_of(outcome.failed.begin(), outcome.failed.end(),
                      [position](const auto& entry) { return entry.first == position; });
      if (!handled) outcome.untried.push_back(position);
    }
  };
  const ClassDefinition::BackupWalk walk = walkOf(session, loaded, restorable, mode, beginPass);
  // Returns true to carry on with the next parameter, also after a failed write, and false only
  // when the line is gone.
  const auto writeBack = [&](std::size_t position, const RegisterValue& backedUp) {
    try {
      sensor.WriteMB(*loaded.backup.parameters[position].id, backedUp);
      outcome.wrote(position);
      lost[position] = false;
      // Cancelling has to end the restore, not be recorded as one more failed write, so it is
      // rethrown ahead of the general handler.
      return true;
    } catch (const Cancelled&) {
      throw;
    } catch (const std::exception& e) {
      outcome.couldNotWrite(position, failureText(e));
      // Set anew on each failure, so only the latest attempt counts: a lost answer followed by a
      // plain refusal is not checked again.
      lost[position] = answerLost(e);
      if (!lineIsGone(e)) return true;
      outcome.stopped = failureText(e);
      return false;
    }
  };
  try {
    if (!ClassDefinition::restoreInTwoPasses(walk, writeBack)) {
      leaveUntried();
      return outcome;
    }
  } catch (const ParameterReadError& failure) {
    // What was written or failed so far stays in the outcome. Returning here also skips the check
    // of lost answers, which would need another read.
    outcome.readFailure = failure;
    outcome.stopped = "a read failed";
    leaveUntried();
    return outcome;
  }
  // A write whose answer was lost may still have taken: where the sensor now holds the backup's
  // value, the parameter was restored. (The second pass found it equal and did not write it.)
  std::vector<bool> check(restorable.size(), false);
  bool any = false;
  // Going through `failed` leaves out positions that a later attempt has already moved to
  // `written`.
  for (const auto& [position, why] : outcome.failed)
    if (lost[position]) check[position] = any = true;
  if (any) {
    // This read does not go through the walk, so its counter does not announce it and the pass
    // number is given here.
    if (beginPass) beginPass(3);
    try {
      const ParameterValues now = readValues(session, loaded.ids, check, mode);
      // The loop runs over `check` and not over `failed`, because wrote() erases from `failed`. A
      // position whose value differs keeps its failure.
      for (std::size_t i = 0; i < check.size(); ++i)
        if (check[i] && now[i] && ClassDefinition::sameValue(*now[i], loaded.backup.parameters[i].value))
          outcome.wrote(i);
    } catch (const ParameterReadError&) {
      // The failures stand as they were reported.
    }
  }
  // Reached even when single writes failed, but not after an early return.
  sensor.writeLine(ClassDefinition::Lines::kBackupLoaded);
  return outcome;
}

}  // namespace Work
