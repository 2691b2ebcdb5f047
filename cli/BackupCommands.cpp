#include "cli/BackupCommands.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <iostream>
#include <variant>

#include "session/BackupFile.h"
#include "cli/ExitCodes.h"
#include "cli/LinkOptions.h"
#include "cli/Messages.h"
#include "cli/OperationProgress.h"
#include "cli/RunWithProgress.h"
#include "cli/Session.h"
#include "session/BackupWork.h"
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
using ClassDefinition::ReadMode;
using ClassDefinition::Sensor;
using Modbus::RegisterValue;
using Work::Backup;
using Work::BackupEntry;
using Work::BackupTarget;
using Work::backupText;
using Work::loadBackupFile;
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

// Runs `work` (a core operation on the session's record) with the progress bar ("Reading 200/500
// parameters"); Ctrl-C ends the process after `interruptNote`. `verb` names the work and may
// change while it runs (the restore's passes).
template <class Fn>
void withProgress(Session& session, const std::function<std::string()>& verb,
                  const std::string& interruptNote, Fn&& work) {
  OperationProgress position(session.sensor());
  runWithProgress(session.progress(), {[&] { work(); },
                                       [&](int columns) { return position.line(verb(), columns); },
                                       {},
                                       [interruptNote] { return interruptNote; }});
}

std::function<std::string()> fixed(const char* verb) {
  return [verb] { return std::string(verb); };
}

// ---- backup ------------------------------------------------------------------------------------

int runBackup(const BackupOptions& options) {
  if (auto code = traceOverFile(options.link.line, "--out", options.out)) return *code;
  const auto settings = settingsOf(options.link);
  if (const int* code = std::get_if<int>(&settings)) return *code;
  Session session(std::get<LinkSettings>(settings), options.link);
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
  if (auto code = session.checkByteOrder(false)) return *code;
  if (session.unconfirmed()) {
    std::cerr << "A backup in a byte order that is not confirmed would keep wrong values; "
              << Text::escapeControl(options.out) << " was not written.\n";
    return kExitFailed;
  }
  Sensor& sensor = session.sensor();
  const std::string notWritten = Text::escapeControl(options.out) + " was not written.";
  sensor.writeLine(Lines::kCreatingBackup);
  Work::TakenBackup taken;
  try {
    withProgress(session, fixed("Backing up"), "Backup interrupted; " + notWritten,
                 [&] { taken = Work::takeBackup(session.core(), modeOf(options.perParameter)); });
  } catch (const ParameterReadError& failure) {
    sensor.writeLine(Lines::kBackupFailed);
    const auto ids = session.description().getAllZandelname();
    std::vector<bool> wanted(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) wanted[i] = !isAccessCodeParameter(ids[i]);
    std::cerr << "Backup failed " << readFailure(failure, wanted) << ". " << notWritten << '\n';
    return kExitFailed;
  }
  try {
    target->write(backupText(taken.backup));
  } catch (const std::exception& e) {
    sensor.writeLine(Lines::kBackupFailed);
    std::cerr << "Backup failed: " << Text::escapeControl(e.what()) << ". The values were read, but "
              << notWritten << '\n';
    return kExitFailed;
  }
  sensor.writeLine(Lines::kBackupCreated);
  const auto& withheld = taken.withheld;
  std::cout << "Saved "
            << plural(taken.backup.parameters.size() - withheld.size(), "parameter", "parameters")
            << " to " << Text::escapeControl(options.out);
  for (std::size_t i = 0; i < withheld.size(); ++i)
    std::cout << (i == 0 ? " (not stored, as access codes go through it: " : ", ") << '"'
              << Text::escapeControl(withheld[i]) << '"' << (i + 1 == withheld.size() ? ")" : "");
  std::cout << '\n';
  return kExitOk;
}

// ---- review and restore -------------------------------------------------------------------------

// The backup file checked against the description, with the session on its settings (options
// given on the command line replace them).
struct LoadedBackup {
  Work::BackupForSensor checked;
  std::unique_ptr<Session> session;

  const Backup& backup() const { return checked.backup; }
  const TextColumn& ids() const { return checked.ids; }
  RegisterValue meant(std::size_t position, const RegisterValue& value) const {
    return Work::meant(checked, position, value, byteOrderCode(session->settings()));
  }
};

std::variant<LoadedBackup, int> loadForSensor(const std::string& file, const LinkOptions& link) {
  if (auto code = traceOverFile(link.line, "--backup", file)) return *code;
  Backup backup;
  try {
    backup = loadBackupFile(SystemText::pathFromUtf8(file));
  } catch (const std::exception& e) {
    std::cerr << Text::escapeControl(e.what()) << '\n';
    return kExitFailed;
  }
  LinkSettings fallback = backup.link;
  fallback.dd = backup.dd;
  LoadedBackup loaded;
  const auto settings = settingsOf(link, fallback);
  if (const int* code = std::get_if<int>(&settings)) return *code;
  loaded.session =
      std::make_unique<Session>(std::get<LinkSettings>(settings), link, true);
  Session& session = *loaded.session;
  if (auto code = session.openDescription()) return *code;
  auto [checked, difference] = Work::matchBackup(std::move(backup), session.description());
  if (!checked) {
    std::cerr << "The backup " << Text::escapeControl(file) << " does not belong to "
              << Text::escapeControl(session.settings().dd) << ": " << difference
              << ". Nothing was done.\n";
    return kExitFailed;
  }
  loaded.checked = std::move(*checked);
  return loaded;
}

using Work::Change;

std::vector<Change> changesOf(LoadedBackup& loaded, const std::vector<bool>& wanted, ReadMode mode,
                              const char* verb, const std::string& interruptNote) {
  std::vector<Change> changes;
  withProgress(*loaded.session, fixed(verb), interruptNote, [&] {
    changes = Work::changesOf(loaded.session->core(), loaded.checked, wanted, mode);
  });
  return changes;
}

int runReview(const ReviewOptions& options) {
  auto loaded = loadForSensor(options.backup, options.link);
  if (const int* code = std::get_if<int>(&loaded)) return *code;
  LoadedBackup& backup = std::get<LoadedBackup>(loaded);
  Session& session = *backup.session;
  if (auto code = session.openLine()) return *code;
  if (auto code = session.checkByteOrder(false)) return *code;
  Sensor& sensor = session.sensor();
  const TextColumn& ids = backup.ids();

  std::vector<bool> wanted;
  try {
    wanted = Work::reviewedPositions(backup.checked, options.writableOnly);
  } catch (const ClassDefinition::ParameterError& e) {
    std::cerr << "Review failed: " << unknownWriteLevels(e) << ".\n";
    return kExitFailed;
  }
  // The review's lines are its result: they go to standard output, escaped. The heading comes
  // once the sensor has answered, so that a dead line gives only its failure.
  Progress& progress = session.progress();
  const auto say = [&progress](const std::string& line) {
    progress.writeAbove(std::cout, Text::escapeControl(line) + '\n');
  };
  try {
    const std::vector<Change> changes =
        changesOf(backup, wanted, modeOf(options.perParameter), "Reviewing", "Review interrupted.");
    say(Lines::kReviewHeading);
    for (const Change& change : changes) {
      const std::size_t i = change.position;
      // The value may still be moving: report what the sensor holds now.
      const RegisterValue latest = sensor.ReadMB(*ids[i]);
      say(Lines::changedValue(*ids[i], backup.meant(i, backup.backup().parameters[i].value),
                              backup.meant(i, latest)));
    }
  } catch (const ParameterReadError& failure) {
    std::cerr << "Review failed " << readFailure(failure, wanted) << ".\n";
    return kExitFailed;
  } catch (const std::exception& e) {
    std::cerr << "Review failed: " << failureText(e) << ".\n";
    return kExitFailed;
  }
  return session.unconfirmed() ? kExitFailed : kExitOk;
}

// Names each refused value and says that nothing was written; true when none was refused.
bool noneRefused(const LoadedBackup& loaded, const std::vector<Work::Refusal>& refused) {
  for (const Work::Refusal& refusal : refused) {
    const BackupEntry& entry = loaded.backup().parameters[refusal.position];
    std::cerr << "Parameter " << quotedId(entry.id) << ": the backup's value "
              << displayValue(loaded.meant(refusal.position, entry.value))
              << " cannot be restored: " << refusal.why << ".\n";
  }
  if (!refused.empty()) {
    std::cerr << plural(refused.size(), "value", "values")
              << " of the backup cannot be written; correct the file or restore from another "
                 "backup. Nothing was written.\n";
  }
  return refused.empty();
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

void listChanges(const LoadedBackup& loaded, const std::vector<Change>& changes, bool dryRun) {
  for (const auto& change : changes) {
    const BackupEntry& entry = loaded.backup().parameters[change.position];
    std::cout << Text::escapeControl(*entry.id) << ": "
              << displayValue(loaded.meant(change.position, change.current)) << " -> "
              << displayValue(loaded.meant(change.position, entry.value)) << '\n';
  }
  std::cout << plural(changes.size(), "parameter", "parameters")
            << (dryRun ? " would change." : " to restore.") << '\n';
}

// Says what an incomplete restore wrote, could not write and left untried.
void reportIncomplete(const LoadedBackup& loaded, const Work::RestoreOutcome& outcome,
                      const std::vector<bool>& restorable) {
  const auto id = [&loaded](std::size_t position) {
    return quotedId(loaded.backup().parameters[position].id);
  };
  std::string stopped;
  if (outcome.readFailure)
    stopped = ", it stopped: a read failed " + readFailure(*outcome.readFailure, restorable);
  else if (outcome.stopped)
    stopped = ", it stopped: " + Text::escapeControl(*outcome.stopped);
  std::cerr << "Restore incomplete" << stopped << ".\n";
  std::cerr << "  Written (" << outcome.written.size() << "):";
  for (const std::size_t position : outcome.written) std::cerr << ' ' << id(position);
  std::cerr << '\n';
  for (const auto& [position, why] : outcome.failed)
    std::cerr << "  Not written: " << id(position) << ": " << Text::escapeControl(why) << '\n';
  if (!outcome.untried.empty()) {
    std::cerr << "  Not tried (" << outcome.untried.size() << "):";
    for (const std::size_t position : outcome.untried) std::cerr << ' ' << id(position);
    std::cerr << '\n';
  }
}

// Reads the parameters at `written` back; false when one does not hold the backup's value.
bool verifyRestored(LoadedBackup& loaded, const std::vector<bool>& written, ReadMode mode) {
  const std::vector<Change> left =
      changesOf(loaded, written, mode, "Checking", "Check interrupted; the values were written.");
  for (const Change& change : left) {
    const BackupEntry& entry = loaded.backup().parameters[change.position];
    std::cerr << "Not restored: " << Text::escapeControl(*entry.id) << " is "
              << displayValue(loaded.meant(change.position, change.current))
              << ", the backup holds " << displayValue(loaded.meant(change.position, entry.value))
              << '\n';
  }
  if (!left.empty())
    std::cerr << plural(left.size(), "parameter was", "parameters were") << " not restored.\n";
  return left.empty();
}

int runRestore(const RestoreOptions& options) {
  const bool ask = !options.yes && !options.dryRun;
  if (ask && !stdinIsTerminal()) {
    std::cerr << "Not asking for confirmation without a terminal: pass --yes to restore, or "
                 "--dry-run to list the changes. Nothing was written.\n";
    return kExitUsage;
  }
  auto loaded = loadForSensor(options.backup, options.link);
  if (const int* code = std::get_if<int>(&loaded)) return *code;
  LoadedBackup& backup = std::get<LoadedBackup>(loaded);
  Session& session = *backup.session;
  const ReadMode mode = modeOf(options.perParameter);

  std::vector<bool> restorable;
  try {
    restorable = Work::restorablePositions(backup.checked);
  } catch (const ClassDefinition::ParameterError& e) {
    std::cerr << "Cannot restore: " << unknownWriteLevels(e) << ". Nothing was written.\n";
    return kExitFailed;
  }
  // Values no register of their type holds (70000, -5 for 16 bits) are refused before
  // anything is read; a register list only where it would have to be written.
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < restorable.size(); ++i) {
    if (restorable[i] &&
        !std::holds_alternative<Modbus::Registers>(backup.backup().parameters[i].value))
      positions.push_back(i);
  }
  if (!noneRefused(backup, Work::valuesNoRegisterHolds(backup.checked, session.description(),
                                                       positions)))
    return kExitFailed;
  if (auto code = session.openLine()) return *code;
  if (auto code = session.checkByteOrder(!options.dryRun)) return *code;

  std::vector<Change> changes;
  try {
    changes = changesOf(backup, restorable, mode, "Comparing", "Nothing was written.");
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
  std::vector<std::size_t> toWrite;
  std::vector<bool> written(restorable.size(), false);
  for (const Change& change : changes) {
    toWrite.push_back(change.position);
    written[change.position] = true;
  }
  listChanges(backup, changes, options.dryRun);
  if (!noneRefused(backup, Work::valuesOutOfLimits(backup.checked, session.description(), toWrite,
                                                   byteOrderCode(session.settings()))))
    return kExitFailed;
  if (options.dryRun) return kExitOk;
  if (ask && !confirmed(changes.size())) {
    std::cerr << "Restore cancelled; nothing was written.\n";
    return kExitFailed;
  }
  std::atomic<int> pass{1};
  Work::RestoreOutcome outcome;
  withProgress(
      session,
      [&pass] {
        const int now = pass;
        return now == 1 ? "Restoring (1 of 2)" : now == 2 ? "Restoring (2 of 2)" : "Checking";
      },
      "Restore interrupted: the sensor may hold a mix of its earlier and the restored values.",
      [&] {
        outcome = Work::restoreBackup(session.core(), backup.checked, restorable, toWrite, mode,
                                      [&pass](int now) { pass = now; });
      });
  if (!outcome.complete()) {
    reportIncomplete(backup, outcome, restorable);
    return kExitFailed;
  }
  try {
    if (!verifyRestored(backup, written, mode)) return kExitFailed;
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

void addBackupCommands(CommandSet& commands) {
  auto& backup = commands.keep<BackupOptions>();
  CLI::App* backupCommand = commands.add("backup", "Save every parameter of the sensor to a file",
                                         [&backup] { return runBackup(backup); });
  backupCommand->add_option("--out", backup.out, "Backup file (JSON)")->required();
  backupCommand->add_flag("--per-parameter", backup.perParameter, "One request for each parameter");
  addLinkOptions(*backupCommand, backup.link, true);
  backupCommand->footer(
      std::string(
          "Reads every parameter of the description and writes them, with their kind, to the\n"
          "file in one step: the file is complete or left as it was. The file is readable by its\n"
          "owner only; the parameter through which access codes are entered is not stored.\n"
          "--out must name a regular file or a new one (a symbolic link is written through).\n\n") +
      kReadModes +
      "\n\nExample:\n"
      "  kvs-scan backup --port /dev/ttyUSB0 --address 17 --baud 115200 --parity N \\\n"
      "      --stopbits 2 --byteorder 2 --dd Engine.NPX-K4_V15.00.00.xml --out sensor.json\n"
      "  kvs-scan backup --sensor found.json --out sensor.json   # the settings of scan --save");

  auto& review = commands.keep<ReviewOptions>();
  CLI::App* reviewCommand =
      commands.add("review", "List the parameters that changed since a backup",
                   [&review] { return runReview(review); });
  reviewCommand->add_option("--backup", review.backup, "Backup file")->required();
  reviewCommand->add_flag("--writable-only", review.writableOnly, "Only writable parameters");
  reviewCommand->add_flag("--per-parameter", review.perParameter, "One request for each parameter");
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
