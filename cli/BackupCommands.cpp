#include "cli/BackupCommands.h"

#include <filesystem>
#include <iostream>
#include <variant>

#include "cli/BackupFile.h"
#include "cli/ExitCodes.h"
#include "cli/LinkOptions.h"
#include "cli/Messages.h"
#include "cli/OperationProgress.h"
#include "cli/RunWithProgress.h"
#include "cli/Session.h"
#include "sensor/ValueCompare.h"

namespace Cli {

using ClassDefinition::sameValue;
using ClassDefinition::Sensor;

namespace {

struct BackupOptions {
  LinkOptions link;
  std::string out;
};

struct ReviewOptions {
  LinkOptions link;
  std::string backup;
  bool writableOnly = false;
};

struct RestoreOptions {
  LinkOptions link;
  std::string backup;
  bool yes = false;
  bool dryRun = false;
};

// Runs one of the core's parameter-set operations on the session's record with its progress bar
// ("Backing up 200/500 parameters"). The core's loops cannot stop half-way: Ctrl-C ends the
// process after `interruptNote`.
void runOperation(Session& session, const std::string& verb, std::function<void()> work,
                  const std::string& interruptNote) {
  OperationProgress position(session.sensor());
  Progress& progress = session.progress();
  runWithProgress(progress, {std::move(work),
                             [&](int columns) { return position.line(verb, columns); },
                             {},
                             [interruptNote] { return interruptNote; }});
}

// The backup file, its link settings under the given options, checked against the description,
// with the session on those settings and the backup loaded into the (still empty) backup list of
// this process.
struct LoadedBackup {
  Backup backup;
  std::unique_ptr<Session> session;
};

std::variant<LoadedBackup, int> loadForSensor(const std::string& file, const LinkOptions& link) {
  LoadedBackup loaded;
  try {
    loaded.backup = loadBackupFile(file);
  } catch (const std::exception& e) {
    std::cerr << shown(e.what()) << '\n';
    return kExitFailed;
  }
  LinkSettings fallback = loaded.backup.link;
  fallback.dd = loaded.backup.dd;
  loaded.session = std::make_unique<Session>(resolve(link, fallback), link.line);
  Session& session = *loaded.session;
  if (auto code = session.openDescription()) return *code;
  if (const auto difference =
          firstDifference(loaded.backup, session.description().getAllZandelname())) {
    std::cerr << "The backup " << shown(file) << " does not belong to "
              << shown(session.settings().dd) << ": " << shown(*difference)
              << ". Nothing was done.\n";
    return kExitFailed;
  }
  if (auto code = session.openLine()) return *code;
  // Review and restore index the process-wide list from its start; a fresh process has it empty.
  if (Sensor::StartingValue.size() != 0) {
    std::cerr << "Internal error: the backup list is not empty.\n";
    return kExitFailed;
  }
  for (const auto& entry : loaded.backup.parameters) Sensor::StartingValue.append(entry.value);
  return loaded;
}

int runBackup(const BackupOptions& options) {
  Session session(options.link.values, options.link.line);
  if (auto code = session.openDescription()) return *code;
  if (auto code = session.openLine()) return *code;
  const LinkSettings& settings = session.settings();
  const XMLReadDD::TextColumn ids = session.description().getAllZandelname();

  Sensor& sensor = session.sensor();
  const std::size_t before = Sensor::StartingValue.size();
  runOperation(
      session, "Backing up", [&] { sensor.CreateBackup(); },
      "Backup interrupted; " + shown(options.out) + " was not written.");

  // CreateBackup keeps the values read before a failure and only says "Backup failed".
  const std::size_t taken = Sensor::StartingValue.size() - before;
  if (taken != ids.size()) {
    std::string cause;
    if (const auto failure = session.lineFailure())
      cause = *failure;
    else if (taken < ids.size())
      cause = ids[taken] ? "parameter \"" + shown(*ids[taken]) + "\" cannot be read"
                         : "parameter " + std::to_string(taken + 1) + " has no identifier";
    std::cerr << "Backup failed after " << taken << " of " << ids.size() << " parameters"
              << (cause.empty() ? "" : ": " + cause) << "; " << shown(options.out)
              << " was not written.\n";
    return kExitFailed;
  }
  // An absolute path, so that review and restore work from any folder.
  Backup backup{std::filesystem::absolute(settings.dd).string(), settings, {}};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto type =
        ids[i] ? session.description().getParameterAttributeZandel(*ids[i], nullptr, "Type")
               : XMLReadDD::OptionalText{};
    backup.parameters.push_back({ids[i], type, Sensor::StartingValue.at(before + i)});
  }
  try {
    writeFileAtomically(options.out, toJson(backup).dump(2) + "\n");
  } catch (const std::exception& e) {
    std::cerr << "Backup failed: " << shown(e.what()) << '\n';
    return kExitFailed;
  }
  std::cout << "Saved " << ids.size() << " parameters to " << shown(options.out) << '\n';
  return kExitOk;
}

int runReview(const ReviewOptions& options) {
  auto loaded = loadForSensor(options.backup, options.link);
  if (const int* code = std::get_if<int>(&loaded)) return *code;
  Session& session = *std::get<LoadedBackup>(loaded).session;
  Sensor& sensor = session.sensor();

  // The review's lines are its result: they go to standard output, escaped, as they come.
  Progress& progress = session.progress();
  sensor.setOutput(
      [&progress](std::string_view line) { progress.writeAbove(std::cout, shown(line) + '\n'); });
  try {
    runOperation(
        session, "Reviewing", [&] { sensor.ReviewSensorValues(options.writableOnly); },
        "Review interrupted.");
  } catch (const std::exception& e) {
    std::cerr << "Review failed: " << failureText(e) << '\n';
    return kExitFailed;
  }
  return kExitOk;
}

struct Change {
  std::string id;
  Modbus::RegisterValue current;
  Modbus::RegisterValue backedUp;
};

// The writable parameters whose current value differs from the backup, read one by one.
std::vector<Change> changesToRestore(Session& session, const Backup& backup) {
  Progress& progress = session.progress();
  const XMLReadDD::TextColumn levels = session.description().getAllWriteLevel();
  std::vector<Change> changes;
  const long total = long(backup.parameters.size());
  for (long i = 0; i < total; ++i) {
    progress.show(barLine(i, total, "comparing " + std::to_string(i) + '/' + std::to_string(total),
                          progress.columns()));
    const BackupEntry& entry = backup.parameters[std::size_t(i)];
    const bool writable = std::size_t(i) >= levels.size() || levels[std::size_t(i)] != "false";
    if (!writable || !entry.id) continue;
    const Modbus::RegisterValue current = session.sensor().ReadMB(*entry.id);
    if (!sameValue(current, entry.value)) changes.push_back({*entry.id, current, entry.value});
  }
  progress.clear();
  return changes;
}

bool confirmed(std::size_t count) {
  std::cerr << "Write " << count << " parameter" << (count == 1 ? "" : "s")
            << " to the sensor? [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes";
}

void listChanges(const std::vector<Change>& changes, bool dryRun) {
  for (const auto& change : changes)
    std::cout << shown(change.id) << ": " << displayValue(change.current) << " -> "
              << displayValue(change.backedUp) << '\n';
  std::cout << changes.size() << " parameter" << (changes.size() == 1 ? "" : "s")
            << (dryRun ? " would change." : " to restore.") << '\n';
}

// The restore writes without checking what the sensor took; a parameter that refuses a value
// would otherwise pass for restored. Reads the changed ones back; false when one still differs.
bool verifyRestored(Sensor& sensor, const std::vector<Change>& changes) {
  int left = 0;
  for (const auto& change : changes) {
    const Modbus::RegisterValue now = sensor.ReadMB(change.id);
    if (sameValue(now, change.backedUp)) continue;
    std::cerr << "Not restored: " << shown(change.id) << " is " << displayValue(now)
              << ", the backup holds " << displayValue(change.backedUp) << '\n';
    ++left;
  }
  if (left > 0)
    std::cerr << left << " parameter" << (left == 1 ? " was" : "s were") << " not restored.\n";
  return left == 0;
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
  const Backup& backup = std::get<LoadedBackup>(loaded).backup;
  Session& session = *std::get<LoadedBackup>(loaded).session;
  Sensor& sensor = session.sensor();

  std::vector<Change> changes;
  try {
    changes = changesToRestore(session, backup);
  } catch (const std::exception& e) {
    session.progress().clear();
    std::cerr << "Cannot compare with the sensor: " << failureText(e) << ". Nothing was written.\n";
    return kExitFailed;
  }
  if (changes.empty()) {
    std::cout << "Nothing to restore: the sensor holds the backup's values.\n";
    return kExitOk;
  }
  listChanges(changes, options.dryRun);
  if (options.dryRun) return kExitOk;
  if (ask && !confirmed(changes.size())) {
    std::cerr << "Restore cancelled; nothing was written.\n";
    return kExitFailed;
  }
  try {
    runOperation(
        session, "Restoring", [&] { sensor.LoadBackup(); },
        "Restore interrupted: the sensor may hold a mix of its earlier and the restored values.");
  } catch (const std::exception& e) {
    std::cerr << "Restore failed: " << failureText(e) << '\n';
    return kExitFailed;
  }
  try {
    if (!verifyRestored(sensor, changes)) return kExitFailed;
  } catch (const std::exception& e) {
    std::cerr << "Cannot read the restored values back: " << failureText(e) << '\n';
    return kExitFailed;
  }
  std::cout << "Restored " << changes.size() << " parameter" << (changes.size() == 1 ? "" : "s")
            << ".\n";
  return kExitOk;
}

}  // namespace

void addBackupCommands(CommandSet& commands) {
  auto& backup = commands.keep<BackupOptions>();
  CLI::App* backupCommand = commands.add("backup", "Save every parameter of the sensor to a file",
                                         [&backup] { return runBackup(backup); });
  backupCommand->add_option("--out", backup.out, "Backup file (JSON)")->required();
  addLinkOptions(*backupCommand, backup.link, true);
  backupCommand->footer(
      "Reads every parameter of the description and writes them, with their kind, to the file\n"
      "in one step: the file is complete or left as it was.\n"
      "\n"
      "Example:\n"
      "  kvs-scan backup --port /dev/ttyUSB0 --address 17 --baud 115200 --parity N \\\n"
      "      --dd Engine.NPX-K4_V15.00.00.xml --out sensor.json");

  auto& review = commands.keep<ReviewOptions>();
  CLI::App* reviewCommand =
      commands.add("review", "List the parameters that changed since a backup",
                   [&review] { return runReview(review); });
  reviewCommand->add_option("--backup", review.backup, "Backup file")->required();
  reviewCommand->add_flag("--writable-only", review.writableOnly, "Only writable parameters");
  addLinkOptions(*reviewCommand, review.link, false);
  reviewCommand->footer(
      "The link settings and the description come from the backup; options given replace them.\n"
      "\n"
      "Examples:\n"
      "  kvs-scan review --backup sensor.json\n"
      "  kvs-scan review --backup sensor.json --writable-only --port /dev/ttyUSB1");

  auto& restore = commands.keep<RestoreOptions>();
  CLI::App* restoreCommand = commands.add("restore", "Write a backup back to the sensor",
                                          [&restore] { return runRestore(restore); });
  restoreCommand->add_option("--backup", restore.backup, "Backup file")->required();
  restoreCommand->add_flag("--yes", restore.yes, "Do not ask for confirmation");
  restoreCommand->add_flag("--dry-run", restore.dryRun, "Only list what would change");
  addLinkOptions(*restoreCommand, restore.link, false);
  restoreCommand->footer(
      "Lists the writable parameters whose value differs from the backup and asks before\n"
      "writing them; without a terminal to ask on, --yes is needed. The backup must come from\n"
      "the same device description (same identifiers in the same order). The values written\n"
      "are read back; one the sensor did not take is reported (exit code 1).\n"
      "\n"
      "Examples:\n"
      "  kvs-scan restore --backup sensor.json --dry-run\n"
      "  kvs-scan restore --backup sensor.json --port /dev/ttyUSB1");
}

}  // namespace Cli
