/*
 * Saves the sensor's parameters to a file, lists what differs from such a file, and writes the
 * differing values back. The description gives the list of identifiers, and a parameter's position
 * in that list is the key shared by the wanted flags, the values read and the backup entries.
 * Review and restore load the file through one function, which rejects a backup whose identifiers
 * do not match, and then find differences through one comparison. The description is opened before
 * the line, so that problems with files and settings show up before the sensor is contacted.
 */
#include "cli/BackupCommands.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <variant>

#include "cli/BackupFile.h"
#include "cli/ExitCodes.h"
#include "cli/LinkOptions.h"
#include "cli/Messages.h"
#include "cli/OperationProgress.h"
#include "cli/RunWithProgress.h"
#include "cli/Session.h"
#include "common/SystemText.h"
#include "common/Text.h"
#include "sensor/AccessCodeParameters.h"
#include "sensor/BackupSet.h"
#include "sensor/BatchRead.h"
#include "sensor/SensorValue.h"
#include "sensor/ValueRules.h"

namespace Cli {

using ClassDefinition::isAccessCodeParameter;
using ClassDefinition::ParameterReadError;
using ClassDefinition::ParameterValues;
using ClassDefinition::ReadMode;
using ClassDefinition::Sensor;
using Modbus::RegisterValue;
using XMLReadDD::TextColumn;

namespace {

namespace Lines = ClassDefinition::Lines;

struct BackupOptions {
  LinkOptions link;
  std::string out;
  bool perParameter = false;
};

struct ReviewOptions {
  LinkOptions link;
  std::string backup;
  bool writableOnly = false;
  bool perParameter = false;
};

struct RestoreOptions {
  LinkOptions link;
  std::string backup;
  bool yes = false;
  bool dryRun = false;
  bool perParameter = false;
};

ReadMode modeOf(bool perParameter) {
  return perParameter ? ReadMode::PerParameter : ReadMode::Batched;
}

std::string plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// An absent identifier gives the placeholder without quotes, so it cannot be mistaken for a
// parameter of that name.
std::string quotedId(const std::optional<std::string>& id) {
  return id ? "\"" + Text::escapeControl(*id) + "\"" : std::string(kNoIdentifier);
}

// Why the write levels cannot tell which parameters are writable, with what to do.
std::string unknownWriteLevels(const std::exception& failure) {
  return Text::escapeControl(failure.what()) +
         " (a parameter without Properties has no write level); correct the description (--dd)";
}

// What to do about a failure on the line, after its cause.
std::string advice(const std::optional<Modbus::LinkError>& line) {
  using Kind = Modbus::LinkError::Kind;
  // Without a link error the request did not fail on the line, which leaves the description as the
  // thing to check.
  if (!line) return "check that the description (--dd) belongs to this sensor's firmware";
  switch (line->kind()) {
    case Kind::Timeout:
      return "check the cable, the sensor's power and the link settings (--address, --baud, "
             "--parity), or give a longer --timeout-ms";
    case Kind::BadAnswer:
      return "check the link settings and the cable (another device or noise on the line?)";
    case Kind::ExceptionAnswer:
      return "the sensor refused the request: check that the description (--dd) belongs to this "
             "sensor's firmware, or try --per-parameter";
    case Kind::PortUnavailable:
      return "check that the converter is plugged in and no other program uses the port";
    case Kind::BadSetting:
      return "check the link settings";
    default:
      return "check the description (--dd)";
  }
}

// "after 246 of 500 parameters: No answer from ... within 300 ms; check the cable, ..."
std::string readFailure(const ParameterReadError& failure, const std::vector<bool>& wanted) {
  // The total counts the positions asked for, not the length of the description: with 500
  // identifiers and one withheld, the text says "of 499 parameters".
  const auto total = static_cast<std::size_t>(std::count(wanted.begin(), wanted.end(), true));
  std::string text = "after " + std::to_string(failure.readBefore()) + " of " +
                     std::to_string(total) + " parameters: ";
  // A failure on the line concerns the connection and not one parameter, so the identifier is
  // named only when there is no line failure.
  if (!failure.lineFailure()) text += "parameter " + quotedId(failure.identifier()) + ": ";
  return text + Text::escapeControl(failure.what()) + "; " + advice(failure.lineFailure());
}

// Reads the wanted positions on the session's record with the progress bar ("Reading 200/500
// parameters"); Ctrl-C ends the process after `interruptNote`. Throws ParameterReadError.
ParameterValues readWithProgress(Session& session, const TextColumn& ids,
                                 const std::vector<bool>& wanted, ReadMode mode,
                                 const std::string& verb, const std::string& interruptNote) {
  Sensor& sensor = session.sensor();
  OperationProgress position(sensor);
  ParameterValues values;
  // The first function does the reading and hands its counts to the sensor, from which the
  // position object makes the text of the bar. The functions hold references to locals of this
  // call, and values is returned only once runWithProgress has come back. An exception from the
  // read passes through to the caller, which knows how to word it.
  runWithProgress(session.progress(), {[&] {
                                         values = ClassDefinition::readParameters(
                                             sensor, session.description(), ids, wanted, mode,
                                             [&sensor](std::size_t done, std::size_t total) {
                                               sensor.reportProgress(done, total);
                                             });
                                       },
                                       [&](int columns) { return position.line(verb, columns); },
                                       {},
                                       [interruptNote] { return interruptNote; }});
  return values;
}

// ---- backup ------------------------------------------------------------------------------------

int runBackup(const BackupOptions& options) {
  // This comes before the Session is built from the same line options, so a conflict between the
  // two files ends the command before either the description or the port is opened.
  if (auto code = traceOverFile(options.link.line, "--out", options.out)) return *code;
  Session session(options.link.values, options.link.line);
  if (auto code = session.openDescription()) return *code;
  // Where the file goes is checked before the sensor is read, not after 500 parameters.
  std::optional<BackupTarget> target;
  try {
    target.emplace(SystemText::pathFromUtf8(options.out));
  } catch (const std::exception& e) {
    std::cerr << Text::escapeControl(e.what()) << " Nothing was read.\n";
    return kExitFailed;
  }
  const std::string dd = SystemText::utf8FromPath(
      std::filesystem::absolute(SystemText::pathFromUtf8(session.settings().dd)));
  // Both names end up in the JSON file, whose text has to be UTF-8. Checking them before the line
  // is opened avoids a long read whose result could not be saved.
  for (const auto& [what, text] : {std::pair<const char*, const std::string&>{"description", dd},
                                   {"port", session.settings().comport}}) {
    if (!Text::isValidUtf8(text)) {
      std::cerr << "The " << what << " name " << Text::escapeControl(text)
                << " is not UTF-8 text and cannot be kept in a backup; rename it. Nothing was "
                   "read.\n";
      return kExitFailed;
    }
  }
  if (auto code = session.openLine()) return *code;
  const TextColumn ids = session.description().getAllZandelname();
  Sensor& sensor = session.sensor();

  // Runs parallel to ids: wanted[i] tells whether the parameter at position i is read. Access code
  // parameters are switched off here, so their registers are not requested at all.
  std::vector<bool> wanted(ids.size(), true);
  std::vector<std::string> withheld;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!isAccessCodeParameter(ids[i])) continue;
    wanted[i] = false;
    // Dereferencing relies on isAccessCodeParameter answering true only for an identifier that is
    // present.
    withheld.push_back(*ids[i]);
  }
  const std::string notWritten = Text::escapeControl(options.out) + " was not written.";
  sensor.writeLine(Lines::kCreatingBackup);
  ParameterValues values;
  try {
    values = readWithProgress(session, ids, wanted, modeOf(options.perParameter), "Backing up",
                              "Backup interrupted; " + notWritten);
  } catch (const ParameterReadError& failure) {
    sensor.writeLine(Lines::kBackupFailed);
    std::cerr << "Backup failed " << readFailure(failure, wanted) << ". " << notWritten << '\n';
    return kExitFailed;
  }

  // An absolute path, so that review and restore work from any folder.
  Backup backup{dd, session.settings(), {}};
  // Withheld parameters get an entry too, with zero as the value and the last field set to true.
  // Leaving them out would shift the entries behind them, and review and restore find a parameter
  // by its position. An identifier that is absent has no attributes to look up, so its type stays
  // empty.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto type =
        ids[i] ? session.description().getParameterAttributeZandel(*ids[i], nullptr, "Type")
               : XMLReadDD::OptionalText{};
    if (wanted[i])
      backup.parameters.push_back({ids[i], type, *values[i]});
    else
      backup.parameters.push_back({ids[i], type, std::int64_t{0}, true});
  }
  // Building the text and writing it share one handler, because after either failure the user
  // needs to hear the same thing: the sensor was read, but no new file came of it.
  try {
    target->write(backupText(backup));
  } catch (const std::exception& e) {
    sensor.writeLine(Lines::kBackupFailed);
    std::cerr << "Backup failed: " << Text::escapeControl(e.what()) << ". The values were read, but "
              << notWritten << '\n';
    return kExitFailed;
  }
  sensor.writeLine(Lines::kBackupCreated);
  // Counts the stored values only: 500 identifiers with one withheld are reported as 499
  // parameters.
  std::cout << "Saved " << plural(ids.size() - withheld.size(), "parameter", "parameters") << " to "
            << Text::escapeControl(options.out);
  // Builds one bracket around the withheld names. The first name opens it, later ones follow a
  // comma and the last closes it; with nothing withheld the loop does not run and no bracket
  // appears.
  for (std::size_t i = 0; i < withheld.size(); ++i)
    std::cout << (i == 0 ? " (not stored, as access codes go through it: " : ", ") << '"'
              << Text::escapeControl(withheld[i]) << '"' << (i + 1 == withheld.size() ? ")" : "");
  std::cout << '\n';
  return kExitOk;
}

// ---- review and restore -------------------------------------------------------------------------

// The backup file checked against the description, with the session on its settings (options
// given on the command line replace them). Parameters through which access codes are written
// are withheld, whatever the file holds.
struct LoadedBackup {
  Backup backup;
  std::unique_ptr<Session> session;
  TextColumn ids;
  TextColumn levels;
};

// Gives either a loaded backup or the exit code to leave with, after the message has been printed.
// The line is still closed on return, so callers can run further checks on the file before they
// open it.
std::variant<LoadedBackup, int> loadForSensor(const std::string& file, const LinkOptions& link) {
  if (auto code = traceOverFile(link.line, "--backup", file)) return *code;
  LoadedBackup loaded;
  try {
    loaded.backup = loadBackupFile(SystemText::pathFromUtf8(file));
  } catch (const std::exception& e) {
    std::cerr << Text::escapeControl(e.what()) << '\n';
    return kExitFailed;
  }
  // The file's link settings become the fallback for options not given on the command line. The
  // description path is kept outside those settings in the backup and has to be copied in, or
  // resolve would not see it.
  LinkSettings fallback = loaded.backup.link;
  fallback.dd = loaded.backup.dd;
  // The session lives on the heap, so its address stays the same when the loaded backup is moved
  // into the returned variant.
  loaded.session = std::make_unique<Session>(resolve(link, fallback), link.line);
  Session& session = *loaded.session;
  if (auto code = session.openDescription()) return *code;
  loaded.ids = session.description().getAllZandelname();
  loaded.levels = session.description().getAllWriteLevel();
  // From here on, position i means the same parameter in the backup's entries, in ids and in
  // levels. The loops of review and restore index all three without further checks and depend on
  // this comparison.
  if (const auto difference = firstDifference(loaded.backup, loaded.ids)) {
    std::cerr << "The backup " << Text::escapeControl(file) << " does not belong to "
              << Text::escapeControl(session.settings().dd) << ": " << *difference << ". Nothing was done.\n";
    return kExitFailed;
  }
  for (BackupEntry& entry : loaded.backup.parameters) {
    if (!isAccessCodeParameter(entry.id)) continue;
    // Set even when the file does not mark the entry, as in a file edited by hand. Overwriting the
    // value as well keeps a code written there from being displayed later.
    entry.withheld = true;
    entry.value = std::int64_t{0};
  }
  return loaded;
}

// A value of the backup or of the sensor at `position`, as the sensor means it (the file keeps
// the registers as they came).
RegisterValue meant(const LoadedBackup& loaded, std::size_t position, const RegisterValue& value) {
  // The result is for display. Comparing and writing use the raw registers, so passing a value
  // from here on to a write would apply the byte order twice. The byte order is that of the
  // session, where a command line option may have replaced the one in the backup.
  const BackupEntry& entry = loaded.backup.parameters[position];
  return ClassDefinition::meantValue(entry.type.value_or(std::string{}), value,
                                     byteOrderCode(loaded.session->settings()));
}

// A position where sensor and backup differ, with the sensor's value as raw registers; it goes
// through meant() before it is shown.
struct Change {
  std::size_t position;
  RegisterValue current;
};

// The walk of review and restore over the positions `wanted`, read together with the progress
// bar: `verb` names each pass (from 1).
ClassDefinition::BackupWalk walkOf(Session& session, const LoadedBackup& loaded,
                                   const std::vector<bool>& wanted, ReadMode mode,
                                   std::function<std::string()> verb,
                                   const std::string& interruptNote) {
  // The returned walk keeps references to the session, the backup and the wanted flags, so these
  // must outlive it and the flags must not change while it is in use. The verb is a function and
  // not a text because it is asked again for each read, which lets a restore name its passes
  // differently.
  return ClassDefinition::readTogether(
      wanted, [&loaded](std::size_t i) { return loaded.backup.parameters[i].value; },
      [&session, &loaded, &wanted, mode, verb = std::move(verb), interruptNote] {
        return readWithProgress(session, loaded.ids, wanted, mode, verb(), interruptNote);
      });
}

// The positions of `wanted` whose value on the sensor differs from the backup's, with that value.
std::vector<Change> changesOf(Session& session, const LoadedBackup& loaded,
                              const std::vector<bool>& wanted, ReadMode mode,
                              const std::string& verb, const std::string& interruptNote) {
  std::vector<Change> changes;
  // The callback's middle argument, the backup's value, is dropped because the position is enough
  // to find it again in the loaded backup.
  ClassDefinition::compareWithBackup(
      walkOf(session, loaded, wanted, mode, [verb] { return verb; }, interruptNote),
      [&changes](std::size_t i, const RegisterValue&, const RegisterValue& now) {
        changes.push_back({i, now});
      });
  return changes;
}

// Finding differences is a normal result: the exit code is the success code whether the list is
// empty or long, and a script has to look at the output to tell the two apart.
int runReview(const ReviewOptions& options) {
  auto loaded = loadForSensor(options.backup, options.link);
  if (const int* code = std::get_if<int>(&loaded)) return *code;
  LoadedBackup& backup = std::get<LoadedBackup>(loaded);
  Session& session = *backup.session;
  if (auto code = session.openLine()) return *code;
  Sensor& sensor = session.sensor();
  const TextColumn& ids = backup.ids;

  std::vector<bool> wanted(ids.size());
  try {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // The write level is looked up only with --writable-only, because the condition stops before
      // it otherwise. A description that lacks a write level therefore ends the command only when
      // the answer depends on it.
      wanted[i] = !backup.backup.parameters[i].withheld &&
                  (!options.writableOnly || ClassDefinition::writableAt(backup.levels, i));
    }
  } catch (const ClassDefinition::ParameterError& e) {
    std::cerr << "Review failed: " << unknownWriteLevels(e) << ".\n";
    return kExitFailed;
  }
  // The review's lines are its result: they go to standard output, escaped, as they come.
  Progress& progress = session.progress();
  const auto say = [&progress](const std::string& line) {
    progress.writeAbove(std::cout, Text::escapeControl(line) + '\n');
  };
  // Printed before the read starts, so the heading appears even if no parameter differs or the
  // read then fails.
  say(Lines::kReviewHeading);
  try {
    // The comparison is complete before the first pass through this loop, so a failed read leaves
    // only the heading on standard output and no partial list.
    for (const Change& change : changesOf(session, backup, wanted, modeOf(options.perParameter),
                                          "Reviewing", "Review interrupted.")) {
      const std::size_t i = change.position;
      // The value may still be moving: report what the sensor holds now.
      const RegisterValue latest = sensor.ReadMB(*ids[i]);
      say(Lines::changedValue(*ids[i], meant(backup, i, backup.backup.parameters[i].value),
                              meant(backup, i, latest)));
    }
  } catch (const ParameterReadError& failure) {
    // This handler stands before the general one because it can say how far the read got. The
    // general one takes failures of the single reads inside the loop, which have no such count.
    std::cerr << "Review failed " << readFailure(failure, wanted) << ".\n";
    return kExitFailed;
  } catch (const std::exception& e) {
    std::cerr << "Review failed: " << failureText(e) << ".\n";
    return kExitFailed;
  }
  return kExitOk;
}

// Names each parameter whose value `problem` refuses and says that nothing was written; true
// when none was refused.
template <class Problem>
bool noneRefused(const LoadedBackup& loaded, const std::vector<std::size_t>& positions,
                 Problem problem) {
  // Goes through the whole list before answering, so the user sees the refused values in one run
  // instead of one per attempt. Positions passed in must belong to entries with an identifier,
  // since it is dereferenced below; callers take them from the restorable ones.
  std::size_t refused = 0;
  for (const std::size_t i : positions) {
    const BackupEntry& entry = loaded.backup.parameters[i];
    // The check gets the raw value of the file, while the message shows the value as the sensor
    // means it. With exchanged bytes the two numbers differ: raw 256 (0x0100) reads as 1 (0x0001).
    const auto why =
        problem(ClassDefinition::recipeOf(loaded.session->description(), *entry.id), entry.value);
    if (!why) continue;
    std::cerr << "Parameter " << quotedId(entry.id) << ": the backup's value "
              << displayValue(meant(loaded, i, entry.value)) << " cannot be restored: " << *why
              << ".\n";
    ++refused;
  }
  if (refused > 0) {
    std::cerr << plural(refused, "value", "values")
              << " of the backup cannot be written; correct the file or restore from another "
                 "backup. Nothing was written.\n";
  }
  return refused == 0;
}

// The question goes to standard error, which keeps it out of a redirected list of changes. End of
// input counts as no, and so does any answer other than the three accepted ones: "Yes" with a
// capital letter cancels.
bool confirmed(std::size_t count) {
  std::cerr << "Write " << plural(count, "parameter", "parameters") << " to the sensor? [y/N] "
            << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes";
}

// The left side is what the sensor holds and the right side what the backup would put there: "5 ->
// 7" means that 7 is to be written.
void listChanges(const LoadedBackup& loaded, const std::vector<Change>& changes, bool dryRun) {
  for (const auto& change : changes) {
    const BackupEntry& entry = loaded.backup.parameters[change.position];
    std::cout << Text::escapeControl(*entry.id) << ": "
              << displayValue(meant(loaded, change.position, change.current)) << " -> "
              << displayValue(meant(loaded, change.position, entry.value)) << '\n';
  }
  std::cout << plural(changes.size(), "parameter", "parameters")
            << (dryRun ? " would change." : " to restore.") << '\n';
}

// What a restore did: each parameter it wrote, could not write (and why) or did not get to.
struct RestoreOutcome {
  // A position is in at most one of written and failed; the two methods below keep it so.
  std::vector<std::size_t> written;
  std::vector<std::pair<std::size_t, std::string>> failed;
  std::vector<std::size_t> untried;
  std::optional<std::string> stopped;  // why it ended before its end

  // A set stop reason makes the restore incomplete even when no parameter failed or was left over,
  // for example when a read failed after the last planned write.
  bool complete() const { return failed.empty() && untried.empty() && !stopped; }
  // A parameter may be tried in both passes, and one success is enough. If position 12 is refused
  // in the first pass and accepted in the second, its earlier failure is removed here and it
  // counts as written once.
  void wrote(std::size_t position) {
    std::erase_if(failed, [position](const auto& entry) { return entry.first == position; });
    if (std::find(written.begin(), written.end(), position) == written.end())
      written.push_back(position);
  }
  // The old reason is replaced, so a parameter refused twice is listed once with its latest cause.
  // A parameter already written does not move to failed; whether it holds the right value is then
  // settled by reading it back.
  void couldNotWrite(std::size_t position, const std::string& why) {
    std::erase_if(failed, [position](const auto& entry) { return entry.first == position; });
    if (std::find(written.begin(), written.end(), position) == written.end())
      failed.emplace_back(position, why);
  }
};

// A failure after which no further write can reach the sensor.
bool lineIsGone(const std::exception& failure) {
  // The link error may be the exception itself or be carried inside a parameter error, so both are
  // looked at. Only an unavailable port counts: after a timeout or a refusal the next write may
  // still succeed.
  const auto* link = dynamic_cast<const Modbus::LinkError*>(&failure);
  if (const auto* parameter = dynamic_cast<const ClassDefinition::ParameterError*>(&failure))
    if (parameter->lineCause()) link = &*parameter->lineCause();
  return link != nullptr && link->kind() == Modbus::LinkError::Kind::PortUnavailable;
}

// The record's two-pass restore on values read together. A write the sensor refuses does not
// end the restore: the others are still written.
RestoreOutcome restorePasses(Session& session, const LoadedBackup& loaded,
                             const std::vector<bool>& restorable,
                             const std::vector<std::size_t>& planned, ReadMode mode) {
  Sensor& sensor = session.sensor();
  RestoreOutcome outcome;
  // Sorts out the planned positions that are neither written nor failed. It has to run once and
  // after the last write, because it appends to untried and judges by the lists as they stand.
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
  int pass = 0;
  const ClassDefinition::BackupWalk walk = walkOf(
      session, loaded, restorable, mode,
      [&pass] { return ++pass == 1 ? "Restoring (1 of 2)" : "Restoring (2 of 2)"; },
      "Restore interrupted: the sensor may hold a mix of its earlier and the restored values.");
  // The return value says whether to go on, not whether the write worked. A refused value is noted
  // and gives true, so that the remaining parameters still get their turn; false is kept for a
  // lost port.
  const auto writeBack = [&](std::size_t position, const RegisterValue& backedUp) {
    try {
      sensor.WriteMB(*loaded.backup.parameters[position].id, backedUp);
      outcome.wrote(position);
      return true;
    } catch (const std::exception& e) {
      outcome.couldNotWrite(position, failureText(e));
      if (!lineIsGone(e)) return true;
      outcome.stopped = failureText(e);
      return false;
    }
  };
  try {
    // False comes from writeBack giving up, which has already filled in the stop reason, so only
    // the untried positions are left to add.
    if (!ClassDefinition::restoreInTwoPasses(walk, writeBack)) {
      leaveUntried();
      return outcome;
    }
  } catch (const ParameterReadError& failure) {
    // The flags passed are those of the walk and not the planned positions, so the total in the
    // message matches what was being read.
    outcome.stopped = "a read failed " + readFailure(failure, restorable);
    leaveUntried();
    return outcome;
  }
  // Reached when both passes ran to their end. Single refused writes do not prevent this line in
  // the record; they are reported from the outcome.
  sensor.writeLine(Lines::kBackupLoaded);
  return outcome;
}

// Says what an incomplete restore wrote, could not write and left untried.
void reportIncomplete(const LoadedBackup& loaded, const RestoreOutcome& outcome) {
  const auto id = [&loaded](std::size_t position) {
    return quotedId(loaded.backup.parameters[position].id);
  };
  std::cerr << "Restore incomplete"
            << (outcome.stopped ? ", it stopped: " + *outcome.stopped : std::string{})
            << ".\n";
  std::cerr << "  Written (" << outcome.written.size() << "):";
  for (const std::size_t position : outcome.written) std::cerr << ' ' << id(position);
  std::cerr << '\n';
  // Failures take a line each because every one has its own reason, while written and untried
  // parameters are listed by name on a single line.
  for (const auto& [position, why] : outcome.failed)
    std::cerr << "  Not written: " << id(position) << ": " << why << '\n';
  if (!outcome.untried.empty()) {
    std::cerr << "  Not tried (" << outcome.untried.size() << "):";
    for (const std::size_t position : outcome.untried) std::cerr << ' ' << id(position);
    std::cerr << '\n';
  }
}

// Reads the parameters at `written` back; false when one does not hold the backup's value.
bool verifyRestored(Session& session, const LoadedBackup& loaded, const std::vector<bool>& written,
                    ReadMode mode) {
  // Runs the comparison from before the restore again, limited to the positions that were to be
  // written. This catches a sensor that accepted a write without an error but holds another value
  // afterwards.
  const std::vector<Change> left = changesOf(session, loaded, written, mode, "Checking",
                                             "Check interrupted; the values were written.");
  for (const Change& change : left) {
    const BackupEntry& entry = loaded.backup.parameters[change.position];
    std::cerr << "Not restored: " << Text::escapeControl(*entry.id) << " is "
              << displayValue(meant(loaded, change.position, change.current))
              << ", the backup holds " << displayValue(meant(loaded, change.position, entry.value))
              << '\n';
  }
  if (!left.empty())
    std::cerr << plural(left.size(), "parameter was", "parameters were") << " not restored.\n";
  return left.empty();
}

int runRestore(const RestoreOptions& options) {
  const bool ask = !options.yes && !options.dryRun;
  // Asked first, before the file is loaded, since a run that cannot get its answer has no use for
  // the rest. A dry run asks nothing and so works without a terminal.
  if (ask && !stdinIsTerminal()) {
    std::cerr << "Not asking for confirmation without a terminal: pass --yes to restore, or "
                 "--dry-run to list the changes. Nothing was written.\n";
    return kExitUsage;
  }
  auto loaded = loadForSensor(options.backup, options.link);
  if (const int* code = std::get_if<int>(&loaded)) return *code;
  const LoadedBackup& backup = std::get<LoadedBackup>(loaded);
  Session& session = *backup.session;
  const ReadMode mode = modeOf(options.perParameter);

  std::vector<bool> restorable(backup.ids.size());
  try {
    for (std::size_t i = 0; i < backup.ids.size(); ++i) {
      const BackupEntry& entry = backup.backup.parameters[i];
      // The tests run in this order: a write addresses the parameter by its identifier, and an
      // entry without one or a withheld one is out before its write level is looked up. A missing
      // level throws, which ends the command because the set of parameters to restore would be
      // uncertain.
      restorable[i] = entry.id && !entry.withheld && ClassDefinition::writableAt(backup.levels, i);
    }
  } catch (const ClassDefinition::ParameterError& e) {
    std::cerr << "Cannot restore: " << unknownWriteLevels(e) << ". Nothing was written.\n";
    return kExitFailed;
  }
  // Values no register of their type holds (70000, -5 for 16 bits) are refused before
  // anything is read; a register list only where it would have to be written.
  std::vector<std::size_t> positions;
  // Collects the values that can be judged without knowing the sensor's state. A register list
  // left out here is still checked below if the sensor turns out to hold something else.
  for (std::size_t i = 0; i < restorable.size(); ++i) {
    if (restorable[i] &&
        !std::holds_alternative<Modbus::Registers>(backup.backup.parameters[i].value))
      positions.push_back(i);
  }
  // This stands before the line is opened, so an unusable number in the file is reported even with
  // no sensor connected.
  if (!noneRefused(backup, positions, ClassDefinition::restoreProblem)) return kExitFailed;
  if (auto code = session.openLine()) return *code;

  std::vector<Change> changes;
  try {
    changes = changesOf(session, backup, restorable, mode, "Comparing", "Nothing was written.");
  } catch (const ParameterReadError& failure) {
    std::cerr << "Cannot compare with the sensor " << readFailure(failure, restorable)
              << ". Nothing was written.\n";
    return kExitFailed;
  }
  if (changes.empty()) {
    std::cout << "Nothing to restore: the sensor holds the backup's values.\n";
    return kExitOk;
  }
  // What is to be written, against the description's limits (a value the sensor holds now is
  // not written, whatever the limits say). A sensor that exchanges the bytes of its registers
  // (byte orders 1 and 2) means the exchanged value.
  const int byteOrder = byteOrderCode(session.settings());
  // The same positions in two forms: with changes at 3 and 7 out of 10 parameters, toWrite is {3,
  // 7} and written is true at indexes 3 and 7. The list serves the checks and the restore; the
  // flags select what is read back afterwards.
  std::vector<std::size_t> toWrite;
  std::vector<bool> written(restorable.size(), false);
  for (const Change& change : changes) {
    toWrite.push_back(change.position);
    written[change.position] = true;
  }
  const auto outOfLimits = [byteOrder](const ClassDefinition::ParameterRecipe& parameter,
                                       const RegisterValue& value) {
    // The type comes first, and its problem is the one reported: limits are looked at only for a
    // value that fits the parameter's type.
    if (auto problem = ClassDefinition::typeProblem(parameter, value)) return problem;
    return ClassDefinition::limitProblem(parameter, value, byteOrder);
  };
  // The list is printed before the check so that the user sees the planned changes even when one
  // is refused. As the check also precedes the dry run's exit, a dry run with a value outside its
  // limits ends with the failure code and not with success.
  listChanges(backup, changes, options.dryRun);
  if (!noneRefused(backup, toWrite, outOfLimits)) return kExitFailed;
  if (options.dryRun) return kExitOk;
  // Declining gives the failure code, which lets a calling script tell a cancelled restore from a
  // finished one.
  if (ask && !confirmed(changes.size())) {
    std::cerr << "Restore cancelled; nothing was written.\n";
    return kExitFailed;
  }
  // The walk covers the restorable positions and reads them again, rather than reusing the values
  // compared before the question, which may have aged while the user was deciding. The planned
  // list serves to name what was left untried.
  const RestoreOutcome outcome = restorePasses(session, backup, restorable, toWrite, mode);
  if (!outcome.complete()) {
    reportIncomplete(backup, outcome);
    return kExitFailed;
  }
  // Reading back makes sense only after a complete restore. A difference found here gives the
  // failure code although the writes themselves went through, and the differing parameters have
  // been listed by then.
  try {
    if (!verifyRestored(session, backup, written, mode)) return kExitFailed;
  } catch (const ParameterReadError& failure) {
    std::cerr << "Cannot read the restored values back " << readFailure(failure, written) << ".\n";
    return kExitFailed;
  }
  std::cout << "Restored " << plural(changes.size(), "parameter", "parameters") << ".\n";
  return kExitOk;
}

// Shared by the three footers below, so that the explanation of --per-parameter stays the same in
// each.
const char* const kReadModes =
    "Parameters in adjacent registers are read together, one request for up to 125 registers;\n"
    "--per-parameter reads them one request each (slower: for sensors that refuse long reads,\n"
    "though a refused read is repeated one parameter at a time anyway).";

}  // namespace

// Each command follows the same pattern: its options live in the command set, the parser writes
// into them, and the callback refers to them when the command runs, after this function has
// returned.
void addBackupCommands(CommandSet& commands) {
  auto& backup = commands.keep<BackupOptions>();
  CLI::App* backupCommand = commands.add("backup", "Save every parameter of the sensor to a file",
                                         [&backup] { return runBackup(backup); });
  backupCommand->add_option("--out", backup.out, "Backup file (JSON)")->required();
  backupCommand->add_flag("--per-parameter", backup.perParameter, "One request for each parameter");
  addLinkOptions(*backupCommand, backup.link, true);
  // The first literal is wrapped in a std::string because kReadModes is a plain character pointer,
  // and two of those cannot be joined with +.
  backupCommand->footer(
      std::string(
          "Reads every parameter of the description and writes them, with their kind, to the\n"
          "file in one step: the file is complete or left as it was. The file is readable by its\n"
          "owner only; the parameter through which access codes are entered is not stored.\n"
          "--out must name a regular file or a new one (a symbolic link is written through).\n\n") +
      kReadModes +
      "\n\nExample:\n"
      "  kvs-scan backup --port /dev/ttyUSB0 --address 17 --baud 115200 --parity N \\\n"
      "      --dd Engine.NPX-K4_V15.00.00.xml --out sensor.json");

  auto& review = commands.keep<ReviewOptions>();
  CLI::App* reviewCommand =
      commands.add("review", "List the parameters that changed since a backup",
                   [&review] { return runReview(review); });
  reviewCommand->add_option("--backup", review.backup, "Backup file")->required();
  reviewCommand->add_flag("--writable-only", review.writableOnly, "Only writable parameters");
  reviewCommand->add_flag("--per-parameter", review.perParameter, "One request for each parameter");
  // False here and for restore, unlike for backup: the loaded file supplies the settings that the
  // command line leaves out.
  addLinkOptions(*reviewCommand, review.link, false);
  reviewCommand->footer(
      std::string("The link settings and the description come from the backup; options given\n"
                  "replace them.\n\n") +
      kReadModes +
      "\n\nExamples:\n"
      "  kvs-scan review --backup sensor.json\n"
      "  kvs-scan review --backup sensor.json --writable-only --port /dev/ttyUSB1");

  auto& restore = commands.keep<RestoreOptions>();
  CLI::App* restoreCommand = commands.add("restore", "Write a backup back to the sensor",
                                          [&restore] { return runRestore(restore); });
  restoreCommand->add_option("--backup", restore.backup, "Backup file")->required();
  restoreCommand->add_flag("--yes", restore.yes, "Do not ask for confirmation");
  restoreCommand->add_flag("--dry-run", restore.dryRun, "Only list what would change");
  restoreCommand->add_flag("--per-parameter", restore.perParameter,
                           "One request for each parameter");
  addLinkOptions(*restoreCommand, restore.link, false);
  restoreCommand->footer(
      std::string(
          "Checks every value against its data type and the description's Min and Max first,\n"
          "and writes nothing when one does not fit. Then lists the writable parameters whose\n"
          "value differs from the backup and asks before writing them; without a terminal to\n"
          "ask on, --yes is needed. The backup must come from the same device description (same\n"
          "identifiers in the same order). The values written are read back; one the sensor did\n"
          "not take is reported (exit code 1).\n\n") +
      kReadModes +
      "\n\nExamples:\n"
      "  kvs-scan restore --backup sensor.json --dry-run\n"
      "  kvs-scan restore --backup sensor.json --port /dev/ttyUSB1");
}

}  // namespace Cli
