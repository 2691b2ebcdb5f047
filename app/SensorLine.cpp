/*
 * Keeps the connection to one sensor and carries out a window's jobs on it: live readings,
 * parameter reads and writes, access levels, backups, restores and changes of the link settings.
 * All of them share one Work::Session, and the byte-order result cached by checkOrder decides
 * whether live, read, write and planMove may go on. Restoring and moving take two calls:
 * planRestore or planMove stores a plan, and restore or move consumes it, so a plan runs at most
 * once. Most failures come back as escaped text in the result, while the constructor throws.
 */
#include "app/SensorLine.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "common/SystemText.h"
#include "common/Text.h"
#include "sensor/BatchRead.h"
#include "sensor/ParameterGroups.h"
#include "sensor/ParameterRecipe.h"
#include "sensor/SensorValue.h"
#include "session/BackupFile.h"
#include "session/ParameterWork.h"
#include "session/ByteOrderCheck.h"
#include "link/Endpoint.h"

namespace GUI {

using ClassDefinition::ParameterRecipe;
using ClassDefinition::ReadMode;
using Modbus::RegisterValue;

namespace {

std::string causeOf(const std::exception& failure) {
  return Text::escapeControl(Work::failureText(failure));
}

// "after 246 of 500 parameters: No answer from ..."
std::string readFailure(const ClassDefinition::ParameterReadError& failure) {
  // The count is what was read before the failure, and the identifier appears only when the
  // failure names one. A failure at the second parameter without an identifier gives "after 1
  // parameter: " and then the cause.
  return "after " + parameterCount(failure.readBefore()) + ": " +
         (failure.identifier() ? "parameter \"" + Text::escapeControl(*failure.identifier()) + "\": "
                               : std::string()) +
         causeOf(failure);
}

// The record's own lines ("Loaded Backup to sensor") stay out of the program's output: the
// window shows its results itself.
Work::SessionOptions quietSession(const SensorTarget& target) {
  Work::SessionOptions options;
  options.lines = [](std::string_view) {};
  // An order the scan could not tell is found by the session's check.
  options.byteOrderGiven = std::holds_alternative<int>(target.link.byteorder);
  return options;
}

Work::LinkSettings sessionSettings(const SensorTarget& target) {
  Work::LinkSettings settings;
  // Assigning through the base reference copies just the link part of the settings; dd belongs to
  // the derived type and has to be set on its own.
  static_cast<Modbus::LinkSettings&>(settings) = target.link;
  settings.dd = target.dd;
  return settings;
}

}  // namespace

std::string parameterCount(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " parameter" : " parameters");
}

std::string shownValue(const RegisterValue& value) {
  const std::string text = Text::escapeControl(Modbus::toText(value));
  // Quotes tell a text from a number: the text 12 shows as "12", the number as 12, and an empty
  // text stays visible as two quotes.
  return std::holds_alternative<std::string>(value) ? '"' + text + '"' : text;
}

// A row of the returned list is not a position in the description: secret parameters and columns
// without a name are skipped, and the rest is regrouped. Each entry therefore keeps its original
// index in position, which read() needs to address the description's columns.
std::vector<ParameterInfo> parameterList(const XMLReadDD::Description& dd) {
  const XMLReadDD::TextColumn ids = dd.getAllZandelname();
  std::vector<ParameterInfo> list;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!ids[i] || Work::isSecretParameter(dd, *ids[i])) continue;
    const std::string& id = *ids[i];
    ParameterInfo info;
    info.position = i;
    info.id = id;
    // A recipe that cannot be built costs only this parameter its type and limits. The exception
    // ends here, so the row is still listed with its name and group, and the rest of the list is
    // built.
    try {
      const ParameterRecipe recipe = ClassDefinition::recipeOf(dd, id);
      info.type = recipe.typeName();
      info.min = recipe.min.value_or("");
      info.max = recipe.max.value_or("");
      info.writable = recipe.writable();
    } catch (const std::exception&) {
      info.writable = false;  // a parameter whose protection is unknown is never writable
    }
    info.name = dd.getParameterAttributeZandel(id, nullptr, "Name").value_or("");
    info.group = ClassDefinition::parameterGroup(id);
    list.push_back(std::move(info));
  }
  // Grouped, the groups in the order they first appear, each in the description's order.
  std::map<std::string, std::size_t> firstSeen;
  // size() is evaluated before the insertion, and emplace leaves an existing key alone, so a group
  // keeps the rank of its first appearance. Groups seen as A, B, A, C get A = 0, B = 1, C = 2. The
  // stable sort below then keeps the description's order within a group.
  for (const ParameterInfo& info : list) firstSeen.emplace(info.group, firstSeen.size());
  std::stable_sort(list.begin(), list.end(), [&firstSeen](const auto& a, const auto& b) {
    return firstSeen.at(a.group) < firstSeen.at(b.group);
  });
  return list;
}

SensorLine::SensorLine(const SensorTarget& target)
    : target_(target),
      session_(std::make_unique<Work::Session>(sessionSettings(target), quietSession(target))) {
  // The description comes first: parameterList needs it, and a description that cannot be opened
  // ends the construction before openLine is called.
  if (auto problem = session_->openDescription()) throw std::runtime_error(problem->text);
  parameters_ = parameterList(session_->description());
  if (auto problem = session_->openLine()) throw std::runtime_error(problem->text);
  claimed_ = true;
  std::vector<std::string> live;
  // Process values that cannot be watched are dropped before the watch is built, so they take up
  // no slot in a live reading.
  for (const std::string& id : Work::processValues(session_->description()))
    if (!Work::unwatchable(session_->description(), id)) live.push_back(id);
  watch_ = std::make_unique<Work::Watch>(*session_, std::move(live));
}

SensorLine::~SensorLine() {
  // The watch was built on *session_, so it has to go before the session does. The endpoint is
  // released last, once the session has closed the port.
  watch_.reset();
  session_.reset();  // closes the port
  // The window lives on after its sensor windows: the next one, or kvs-scan, may take the port.
  if (claimed_) Modbus::Endpoint::parse(target_.link.comport).release();
}

// Translates the watched ids into rows of parameters_, in the order of the watch. An id that
// parameterList left out yields no row.
std::vector<std::size_t> SensorLine::processValues() const {
  std::vector<std::size_t> rows;
  for (const std::string& id : watch_->ids())
    for (std::size_t i = 0; i < parameters_.size(); ++i)
      if (parameters_[i].id == id) rows.push_back(i);
  return rows;
}

Reading SensorLine::live() {
  Reading reading;
  // Sized before anything can fail, so even a refused or failed round has one slot per watched id,
  // simply without a value.
  reading.values.resize(watch_->ids().size());
  if (!orderChecked()) checkOrder();
  if (!orderReadable_) {
    reading.failure = orderNote_;
    reading.at = std::chrono::system_clock::now();
    return reading;
  }
  const Work::Round round = watch_->readRound();
  reading.at = round.at;
  for (std::size_t i = 0; i < round.readings.size(); ++i) {
    reading.values[i] = round.readings[i].value;
    // Only the first failure of a round is kept, while later values are still stored. If the
    // second and third of four readings fail, slots 0 and 3 are filled and the failure is that of
    // the second.
    if (!round.readings[i].value && !reading.failure)
      reading.failure = Text::escapeControl(round.readings[i].failure);
  }
  reading.csvRow = Work::csvRow(round);
  return reading;
}

SensorHeader SensorLine::header() {
  SensorHeader header;
  header.identity = target_.identity;
  // This call also sets orderReadable_, which decides below whether the serial number may be
  // shown, so it has to come before that test. Identity and byte order are filled in by then and
  // survive a failed read of the serial number.
  header.byteOrder = checkOrder();
  try {
    const Work::Identity identity = Work::readIdentity(*session_);
    header.family = identity.family;
    // readIdentity gives the serial number as the sensor means it, its byte exchange applied.
    if (identity.serialNumber && orderReadable_) {
      header.serialNumber = Text::escapeControl(Modbus::toText(*identity.serialNumber));
    } else if (identity.serialNumber) {
      header.failure = "not shown: " + header.byteOrder;
    } else {
      header.failure = identity.lineFailure ? Text::escapeControl(identity.lineFailure->what())
                                            : std::string("the serial number could not be read");
    }
  } catch (const std::exception& e) {
    header.failure = causeOf(e);
  }
  return header;
}

// Copies the session's check into the three members that the other methods consult. Reading is
// barred only by WrongOrder, whereas writing follows check.writable(), so the two permissions must
// be tested separately. The returned note is also the text shown when a job is refused.
std::string SensorLine::checkOrder() {
  using Kind = Work::ByteOrderCheck::Outcome;
  const Work::ByteOrderCheck& check = session_->byteOrderCheck();
  orderReadable_ = check.outcome != Kind::WrongOrder;
  orderWritable_ = check.writable();
  orderNote_ = Text::escapeControl(check.message());
  return orderNote_;
}

Reading SensorLine::read(const std::vector<std::size_t>& rows) {
  Reading reading;
  reading.values.resize(rows.size());
  const XMLReadDD::TextColumn ids = description().getAllZandelname();
  std::vector<bool> wanted(ids.size(), false);
  // The reader wants one flag per description position, not a list of rows. Rows 0 and 1 at
  // positions 7 and 3 set wanted[7] and wanted[3], and values.at(7) later lands in slot 0. A row
  // out of range throws std::out_of_range to the caller, as this stands outside the try block.
  for (const std::size_t row : rows) wanted.at(parameters_.at(row).position) = true;
  if (!orderChecked()) checkOrder();
  if (!orderReadable_) {
    // Never a value in a byte order the sensor does not use.
    reading.failure = orderNote_;
    reading.at = std::chrono::system_clock::now();
    return reading;
  }
  try {
    const ClassDefinition::ParameterValues values = ClassDefinition::readParameters(
        sensor(), description(), ids, wanted, ReadMode::Batched, {});
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const ParameterInfo& info = parameters_[rows[i]];
      // A position that came back without a value leaves its slot empty. Slots follow the caller's
      // order of rows, not the order in the description.
      if (const auto& value = values.at(info.position))
        reading.values[i] = ClassDefinition::meantValue(info.type, *value, session_->byteOrder());
    }
  } catch (const ClassDefinition::ParameterReadError& failure) {
    // When the line itself failed, its own message is shown instead of the one of the read error
    // around it.
    reading.failure = failure.lineFailure() ? Text::escapeControl(failure.lineFailure()->what())
                                            : causeOf(failure);
  } catch (const std::exception& failure) {
    reading.failure = causeOf(failure);
  }
  reading.at = std::chrono::system_clock::now();
  return reading;
}

WriteResult SensorLine::write(std::size_t row, const std::string& text) {
  WriteResult result;
  const ParameterInfo& info = parameters_.at(row);
  // The checks of kvs-scan write, before anything is sent.
  auto prepared = Work::prepareWrite(description(), info.id, text);
  if (const auto* refused = std::get_if<Work::WriteRefusal>(&prepared)) {
    result.message = "not written: " + Text::escapeControl(refused->text);
    return result;
  }
  if (!orderChecked()) checkOrder();
  // This tests orderWritable_, not orderReadable_: being able to show values is not enough to send
  // one. Refusals up to here return before sent is set, which tells the caller that the sensor was
  // left alone.
  if (!orderWritable_) {
    result.message = "not written: " + orderNote_;
    return result;
  }
  Work::WriteOutcome outcome;
  try {
    // Set before the call, because an exception can come after bytes have gone out. A failed write
    // thus reports sent without took, and the value in the sensor has to be treated as unknown.
    result.sent = true;
    outcome = Work::writeParameter(*session_, std::get<Work::PreparedWrite>(prepared));
  } catch (const std::exception& e) {
    result.message = "writing failed: " + causeOf(e);
    return result;
  }
  using Status = Work::WriteOutcome::Status;
  switch (outcome.status) {
    case Status::Written:
      result.took = true;
      result.held = outcome.held;
      result.message = "written and read back";
      break;
    case Status::WrittenSecret:  // never listed; nothing of it is shown
      result.took = true;
      result.message = "written";
      break;
    // held carries the value the sensor really has, so the caller can show that one instead of the
    // text that was typed.
    case Status::NotTaken:
      result.held = outcome.held;
      result.message = "did not take: it holds " + shownValue(outcome.held) +
                       (outcome.beyondFloat ? " (a 32-bit float holds no value close to it)"
                                            : " (is it writable at the sensor's access level?)");
      break;
    // took is not set here: the write went out, but without a read-back nothing proves what the
    // sensor now holds.
    case Status::ReadBackFailed:
      result.message = "written, but it cannot be read back: " + Text::escapeControl(outcome.failure);
      break;
  }
  return result;
}

std::string SensorLine::enterLevel(const std::string& level, std::optional<long> typed) {
  using Kind = ClassDefinition::AccessLevelResult::Outcome;
  ClassDefinition::AccessLevelResult result;
  try {
    // A typed code takes precedence; level is then used only for the wording of the answer.
    result = typed ? sensor().enterAccessCode(*typed) : sensor().enterAccessLevel(level);
  } catch (const std::exception& e) {
    // The settings' messages name the setting, never a code.
    return Text::escapeControl(e.what());
  }
  // Only the shown text changes its spelling. The call above gets the level's name exactly as the
  // caller passed it, so the key "Maintenace" must stay as it is there.
  const std::string shown = level == "Maintenace" ? "Maintenance" : level;
  switch (result.outcome) {
    case Kind::Reached:
      return "Set to " + shown;
    case Kind::Refused:
      return "The sensor refused the code for " + shown + " (a wrong code?)";
    case Kind::LineFailed:
      return "No " + shown + " level: " +
             (result.lineFailure ? Text::escapeControl(result.lineFailure->what())
                                 : std::string("the line failed"));
    case Kind::NoParameter:
      return "The description has no access-code parameter";
    case Kind::NotWritable:
      return "The description's access-code parameter cannot be written";
  }
  return {};
}

// ---- backup, review, restore --------------------------------------------------------------

Outcome SensorLine::backup(const std::string& file, const ClassDefinition::ParameterProgress& progress) {
  Outcome outcome;
  const std::string notWritten = Text::escapeControl(file) + " was not written.";
  std::optional<Work::BackupTarget> target;
  try {
    target.emplace(SystemText::pathFromUtf8(file));  // before 500 parameters are read
  } catch (const std::exception& e) {
    outcome.text = Text::escapeControl(e.what()) + " Nothing was read.";
    return outcome;
  }
  // A cancel request left over from an earlier job must not end this one, so it is cleared before
  // the reading starts.
  session_->clearCancel();
  session_->setProgress(progress);
  Work::TakenBackup taken;
  try {
    taken = Work::takeBackup(*session_, ReadMode::Batched);
  } catch (const Work::Cancelled&) {
    session_->setProgress({});
    outcome.cancelled = true;
    outcome.text = "Backup cancelled; " + notWritten;
    return outcome;
  } catch (const ClassDefinition::ParameterReadError& failure) {
    session_->setProgress({});
    outcome.text = "Backup failed " + readFailure(failure) + ". " + notWritten;
    return outcome;
  }
  // The progress callback belongs to the caller, so the session lets go of it before the file is
  // written.
  session_->setProgress({});
  try {
    target->write(Work::backupText(taken.backup));
  } catch (const std::exception& e) {
    outcome.text = "Backup failed: " + Text::escapeControl(e.what()) + ". The values were read, but " +
                   notWritten;
    return outcome;
  }
  outcome.done = true;
  // Withheld parameters are part of the backup's list but are not counted as saved: 500 entries
  // with 2 withheld are reported as 498 parameters.
  outcome.text = "Saved " + parameterCount(taken.backup.parameters.size() - taken.withheld.size()) +
                 " to " + Text::escapeControl(file);
  return outcome;
}

std::string SensorLine::idAt(const Work::BackupForSensor& loaded, std::size_t position) const {
  const auto& id = loaded.backup.parameters.at(position).id;
  return id ? Text::escapeControl(*id) : std::string("(no identifier)");
}

// Both sides of a change, the sensor's value and the backup's, pass through here with the same
// byte order, so the texts can be compared with each other.
std::string SensorLine::meantText(const Work::BackupForSensor& loaded, std::size_t position,
                                  const RegisterValue& value) const {
  return shownValue(Work::meant(loaded, position, value, session_->byteOrder()));
}

std::optional<Work::BackupForSensor> SensorLine::loadFor(const std::string& file, std::string& failure) {
  Work::Backup backup;
  try {
    backup = Work::loadBackupFile(SystemText::pathFromUtf8(file));
  } catch (const std::exception& e) {
    failure = Text::escapeControl(e.what());
    return std::nullopt;
  }
  // The backup is moved into matchBackup, so from here on only checked may be used. Without a
  // match it is empty, and difference says why.
  auto [checked, difference] = Work::matchBackup(std::move(backup), description());
  if (!checked)
    failure = "The backup " + Text::escapeControl(file) + " does not belong to " +
              Text::escapeControl(target_.dd) + ": " + Text::escapeControl(difference);
  // checked is a structured binding, which a return statement does not move by itself; without
  // std::move the whole backup would be copied.
  return std::move(checked);
}

std::pair<std::vector<ChangedRow>, std::string> SensorLine::review(
    const std::string& file, const ClassDefinition::ParameterProgress& progress) {
  std::string failure;
  const auto loaded = loadFor(file, failure);
  if (!loaded) return {{}, failure};
  std::vector<ChangedRow> rows;
  session_->clearCancel();
  session_->setProgress(progress);
  try {
    const auto wanted = Work::reviewedPositions(*loaded, false);
    for (const Work::Change& change : Work::changesOf(*session_, *loaded, wanted, ReadMode::Batched))
      rows.push_back({idAt(*loaded, change.position), meantText(*loaded, change.position, change.current),
                      meantText(*loaded, change.position, loaded->backup.parameters[change.position].value)});
  } catch (const Work::Cancelled&) {
    failure = "Review cancelled";
  } catch (const ClassDefinition::ParameterReadError& e) {
    failure = "Review failed " + readFailure(e);
  } catch (const std::exception& e) {
    failure = "Review failed: " + causeOf(e);
  }
  session_->setProgress({});
  // A failure or a cancel returns no rows at all, so that part of a comparison is not taken for
  // the complete one.
  return {failure.empty() ? rows : std::vector<ChangedRow>{}, failure};
}

RestorePlan SensorLine::planRestore(const std::string& file,
                                    const ClassDefinition::ParameterProgress& progress) {
  // The earlier plan is dropped first, so each early return below leaves restore() with nothing to
  // carry out.
  planned_.reset();
  RestorePlan plan;
  auto loaded = loadFor(file, plan.failure);
  if (!loaded) return plan;
  Planned kept{std::move(*loaded), {}, {}};
  try {
    kept.restorable = Work::restorablePositions(kept.loaded);
  } catch (const std::exception& e) {
    plan.failure = "Cannot restore: " + causeOf(e) + ". Nothing was written.";
    return plan;
  }
  // Adds a line to plan.refused for each refusal and is used for both checks, before and after the
  // sensor is read. It refers to kept, so it must not be called once kept has been moved into
  // planned_.
  const auto refuse = [&](const std::vector<Work::Refusal>& refusals) {
    for (const Work::Refusal& refusal : refusals)
      plan.refused.push_back(idAt(kept.loaded, refusal.position) + ": the backup's value " +
                             meantText(kept.loaded, refusal.position,
                                       kept.loaded.backup.parameters[refusal.position].value) +
                             " cannot be restored: " + Text::escapeControl(refusal.why));
  };
  // Values no register of their type holds are refused before anything is read.
  std::vector<std::size_t> positions;
  // Values that the backup holds as raw registers are left out of this check; only restorable
  // values of the other kinds are put to it.
  for (std::size_t i = 0; i < kept.restorable.size(); ++i)
    if (kept.restorable[i] &&
        !std::holds_alternative<Modbus::Registers>(kept.loaded.backup.parameters[i].value))
      positions.push_back(i);
  refuse(Work::valuesNoRegisterHolds(kept.loaded, description(), positions));
  if (!plan.refused.empty()) {
    plan.failure = "Values of the backup cannot be written; correct the file or restore from "
                   "another backup. Nothing was written.";
    return plan;
  }
  session_->clearCancel();
  session_->setProgress(progress);
  std::vector<Work::Change> changes;
  try {
    changes = Work::changesOf(*session_, kept.loaded, kept.restorable, ReadMode::Batched);
  } catch (const Work::Cancelled&) {
    plan.failure = "Cancelled; nothing was written.";
  } catch (const ClassDefinition::ParameterReadError& e) {
    plan.failure = "Cannot compare with the sensor " + readFailure(e) + ". Nothing was written.";
  }
  session_->setProgress({});
  // The handlers above only record their text, so the progress callback is removed in one place
  // before a failed comparison returns here.
  if (!plan.failure.empty()) return plan;
  for (const Work::Change& change : changes) {
    // toWrite holds just the positions that differ, while restorable flags all that may be
    // restored. With 300 restorable and 4 different values, 4 are written. With no difference the
    // plan is still kept, and restore() answers "Nothing to restore."
    kept.toWrite.push_back(change.position);
    plan.changes.push_back({idAt(kept.loaded, change.position),
                            meantText(kept.loaded, change.position, change.current),
                            meantText(kept.loaded, change.position,
                                      kept.loaded.backup.parameters[change.position].value)});
  }
  // Limits are checked only for values that would be written, so a value beyond them that the
  // sensor already holds does not block the restore.
  refuse(Work::valuesOutOfLimits(kept.loaded, description(), kept.toWrite, session_->byteOrder()));
  if (!plan.refused.empty()) {
    plan.failure = "Values of the backup lie outside the description's limits; nothing was written.";
    return plan;
  }
  // Stored last, so only a plan without failure or refusal reaches restore().
  planned_ = std::move(kept);
  return plan;
}

RestoreReport SensorLine::restore(const ClassDefinition::ParameterProgress& progress) {
  RestoreReport report;
  if (!planned_ || planned_->toWrite.empty()) {
    report.failure = "Nothing to restore.";
    return report;
  }
  const Planned planned = std::move(*planned_);
  // Moving out of an optional leaves it engaged, so it is reset explicitly. This happens before
  // the first write: a second call finds no plan, and another attempt has to compare with the
  // sensor again.
  planned_.reset();
  session_->clearCancel();
  session_->setProgress(progress);
  Work::RestoreOutcome outcome;
  try {
    outcome = Work::restoreBackup(*session_, planned.loaded, planned.restorable, planned.toWrite,
                                  ReadMode::Batched);
  } catch (const Work::Cancelled&) {
    outcome.stopped = "cancelled; the sensor may hold a mix of its earlier and the restored values";
    for (const std::size_t position : planned.toWrite) {
      const bool handled =
          std::find(outcome.written.begin(), outcome.written.end(), position) != outcome.written.end() ||
          std::any_of(outcome.failed.begin(), outcome.failed.end(),
                      [position](const auto& entry) { return entry.first == position; });
      if (!handled) outcome.untried.push_back(position);
    }
  }
  session_->setProgress({});
  for (const std::size_t position : outcome.written) report.written.push_back(idAt(planned.loaded, position));
  for (const auto& [position, why] : outcome.failed)
    report.notWritten.emplace_back(idAt(planned.loaded, position), Text::escapeControl(why));
  for (const std::size_t position : outcome.untried) report.notTried.push_back(idAt(planned.loaded, position));
  // A failed read takes precedence over the general reason for stopping, because it can also say
  // how many parameters were read and which one failed.
  if (outcome.readFailure)
    report.stopped = "a read failed " + readFailure(*outcome.readFailure);
  else if (outcome.stopped)
    report.stopped = Text::escapeControl(*outcome.stopped);
  // A restore that did not complete ends here without a read-back, so an empty notRestored proves
  // nothing in that case.
  if (!outcome.complete()) return report;
  // Read back what was written: a sensor may take a write and hold another value.
  std::vector<bool> written(planned.restorable.size(), false);
  // Only written positions are compared again, so each change found now is a value the sensor did
  // not keep. Had positions 3 and 8 been written, only those two flags would be set.
  for (const std::size_t position : outcome.written) written[position] = true;
  try {
    for (const Work::Change& change : Work::changesOf(*session_, planned.loaded, written, ReadMode::Batched))
      report.notRestored.push_back(
          idAt(planned.loaded, change.position) + " is " +
          meantText(planned.loaded, change.position, change.current) + ", the backup holds " +
          meantText(planned.loaded, change.position, planned.loaded.backup.parameters[change.position].value));
  } catch (const ClassDefinition::ParameterReadError& e) {
    report.stopped = "the restored values cannot be read back " + readFailure(e);
  }
  return report;
}

// ---- a change of the link settings ------------------------------------------------------------

MovePlan SensorLine::planMove(const Move::Target& target) {
  // As with a restore, the old plan goes first, so a refused or failed planning leaves nothing for
  // move() to run.
  movePlan_.reset();
  MovePlan shown;
  if (!orderChecked()) checkOrder();
  // A move changes the sensor's own settings by writing parameters, so it needs the same
  // permission as write().
  if (!orderWritable_) {
    shown.failure = "Nothing can be written: " + orderNote_;
    return shown;
  }
  Modbus::LinkSettings from = session_->settings();
  try {
    Move::Plan plan = Move::planMove(description(), from, target);
    shown.from = Text::escapeControl(Move::describe(plan.from));
    shown.to = Text::escapeControl(Move::describe(plan.to));
    for (const Move::Step& step : plan.steps)
      shown.steps.push_back(Text::escapeControl(step.change + " (" + step.identifier + " = " +
                                                std::to_string(step.code) + ")"));
    for (const std::string& note : plan.notes) shown.notes.push_back(Text::escapeControl(note));
    for (const std::string& id : plan.serviceOnly) shown.serviceOnly.push_back(Text::escapeControl(id));
    // The plan is moved only after its texts have been taken from it. An exception while they are
    // built leaves movePlan_ empty, so what failed to be shown in full cannot be run.
    movePlan_ = std::move(plan);
  } catch (const Move::Refused& refused) {
    shown.failure = Text::escapeControl(refused.what());
  } catch (const std::exception& e) {
    shown.failure = causeOf(e);
  }
  return shown;
}

MoveResult SensorLine::move(bool serviceAccess, const std::function<void(const std::string&)>& said) {
  MoveResult result;
  if (!movePlan_) {
    result.wroteNothing = true;
    result.message = "No change planned.";
    return result;
  }
  const Move::Plan plan = std::move(*movePlan_);
  // The plan is used up before the move starts, whatever its end, so a repeat needs a new
  // planMove.
  movePlan_.reset();
  Move::Options options;
  options.timeout = session_->settings().MBTimeout;
  options.serviceAccess = serviceAccess;
  options.fullSearch = false;  // a person waits at the window: the likely settings only
  // The callback may be empty, and events of kind Note are not passed on. It is captured by
  // reference, which is enough because options lives no longer than this call.
  options.onEvent = [&said](const Move::Event& event) {
    if (event.kind != Move::Event::Kind::Note && said) said(Text::escapeControl(event.text));
  };
  const Move::Outcome outcome = Move::runMove(sensor(), description(), plan, options);
  using End = Move::Outcome::End;
  result.verified = outcome.end == End::Verified;
  // This comes from the number of writes, not from how the move ended: two writes without
  // verification give verified = false and wroteNothing = false, so the sensor's settings may have
  // changed.
  result.wroteNothing = outcome.writes == 0;
  result.message = Text::escapeControl(outcome.message);
  result.foundAt = outcome.foundAt;
  return result;
}

}  // namespace GUI
