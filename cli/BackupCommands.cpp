#include "cli/BackupCommands.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <variant>

#include "cli/BackupFile.h"
#include "cli/ExitCodes.h"
#include "cli/JsonConvert.h"
#include "cli/Messages.h"
#include "cli/OperationProgress.h"
#include "cli/Progress.h"
#include "cli/WaitWithProgress.h"
#include "cli/Worker.h"
#include "common/DiagnosticOutput.h"
#include "dd/XMLReadDD.h"
#include "link/Modbus.h"
#include "sensor/ValueCompare.h"

namespace Cli {

using ClassDefinition::sameValue;
using ClassDefinition::Sensor;

CLI::App* registerBackup(CLI::App& app, BackupOptions& options) {
  CLI::App* command = app.add_subcommand("backup", "Save every parameter of the sensor to a file");
  command->add_option("--out", options.out, "Backup file (JSON)")->required();
  addLinkOptions(*command, options.link, true);
  command->footer(
      "Example:\n"
      "  kvs-scan backup --port /dev/ttyUSB0 --address 17 --baud 115200 --parity N \\\n"
      "      --dd Engine.NPX-K4_V15.00.00.xml --out sensor.json");
  return command;
}

CLI::App* registerReview(CLI::App& app, ReviewOptions& options) {
  CLI::App* command =
      app.add_subcommand("review", "List the parameters that changed since a backup");
  command->add_option("--backup", options.backup, "Backup file")->required();
  command->add_flag("--writable-only", options.writableOnly, "Only writable parameters");
  addLinkOptions(*command, options.link, false);
  command->footer("Example:\n  kvs-scan review --backup sensor.json");
  return command;
}

CLI::App* registerRestore(CLI::App& app, RestoreOptions& options) {
  CLI::App* command = app.add_subcommand("restore", "Write a backup back to the sensor");
  command->add_option("--backup", options.backup, "Backup file")->required();
  command->add_flag("--yes", options.yes, "Do not ask for confirmation");
  command->add_flag("--dry-run", options.dryRun, "Only list what would change");
  addLinkOptions(*command, options.link, false);
  command->footer(
      "Lists the writable parameters whose value differs from the backup and asks before\n"
      "writing them; without a terminal to ask on, --yes is needed. The backup must come from\n"
      "the same device description (same identifiers in the same order).\n"
      "\n"
      "Examples:\n"
      "  kvs-scan restore --backup sensor.json --dry-run\n"
      "  kvs-scan restore --backup sensor.json --port /dev/ttyUSB1");
  return command;
}

namespace {

void releasePort() {
  try {
    Modbus::disconnectInstrument();
  } catch (const std::exception&) {
    // nothing left to release
  }
}

// The backup file, its link settings under the given options, checked against the description
// and loaded into the (still empty) backup list of this process.
struct LoadedBackup {
  Backup backup;
  LinkSettings settings;
};

std::variant<LoadedBackup, int> loadForSensor(const std::string& file, const LinkOptions& link) {
  LoadedBackup loaded;
  try {
    loaded.backup = loadBackupFile(file);
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    return kExitFailed;
  }
  LinkSettings fallback = loaded.backup.link;
  fallback.dd = loaded.backup.dd;
  loaded.settings = resolve(link, fallback);
  if (auto code = checkDescription(loaded.settings.dd)) return *code;
  XMLReadDD::setDDlocation(loaded.settings.dd);
  if (const auto difference = firstDifference(loaded.backup, XMLReadDD::getAllZandelname())) {
    std::cerr << "The backup " << file << " does not belong to " << loaded.settings.dd << ": "
              << *difference << ". Nothing was done.\n";
    return kExitFailed;
  }
  if (auto code = checkPort(loaded.settings.port)) return *code;
  // Review and restore index the process-wide list from its start; a fresh process has it empty.
  if (Sensor::StartingValue.size() != 0) {
    std::cerr << "Internal error: the backup list is not empty.\n";
    return kExitFailed;
  }
  for (const auto& entry : loaded.backup.parameters) Sensor::StartingValue.append(entry.value);
  return loaded;
}

}  // namespace

int runBackup(const BackupOptions& options) {
  const LinkSettings& settings = options.link.values;
  if (auto code = checkDescription(settings.dd)) return *code;
  if (auto code = checkPort(settings.port)) return *code;
  XMLReadDD::setDDlocation(settings.dd);
  const XMLReadDD::TextColumn ids = XMLReadDD::getAllZandelname();

  auto sensor = makeSensor(settings);
  Progress progress(std::cerr, stderrIsTerminal());
  LineStream lines(std::cout, progress);
  std::ostream diagnostics(&lines);
  Diagnostics::ScopedRedirect redirect(diagnostics);

  const std::size_t before = Sensor::StartingValue.size();
  OperationProgress position(*sensor);
  Worker work([&] { sensor->CreateBackup(); });
  waitWithProgress(
      work, progress, [&] { return position.line("Backing up", progress.columns()); },
      "Backup interrupted; " + options.out + " was not written.");
  try {
    work.join();
  } catch (const std::exception& e) {
    std::cerr << "Backup failed: " << e.what() << '\n';
    releasePort();
    return kExitFailed;
  }
  releasePort();

  const std::size_t taken = Sensor::StartingValue.size() - before;
  if (taken != ids.size()) {
    std::cerr << "Backup failed after " << taken << " of " << ids.size() << " parameters; "
              << options.out << " was not written.\n";
    return kExitFailed;
  }
  // An absolute path, so that review and restore work from any folder.
  Backup backup{std::filesystem::absolute(settings.dd).string(), settings, {}};
  XMLReadDD::setDDlocation(settings.dd);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto type = ids[i] ? XMLReadDD::getParameterAttributeZandel(*ids[i], nullptr, "Type")
                             : XMLReadDD::OptionalText{};
    backup.parameters.push_back({ids[i], type, Sensor::StartingValue.at(before + i)});
  }
  try {
    writeFileAtomically(options.out, toJson(backup).dump(2) + "\n");
  } catch (const std::exception& e) {
    std::cerr << "Backup failed: " << e.what() << '\n';
    return kExitFailed;
  }
  std::cout << "Saved " << ids.size() << " parameters to " << options.out << '\n';
  return kExitOk;
}

int runReview(const ReviewOptions& options) {
  auto loaded = loadForSensor(options.backup, options.link);
  if (const int* code = std::get_if<int>(&loaded)) return *code;
  const LinkSettings& settings = std::get<LoadedBackup>(loaded).settings;

  auto sensor = makeSensor(settings);
  Progress progress(std::cerr, stderrIsTerminal());
  LineStream lines(std::cout, progress);
  std::ostream diagnostics(&lines);
  Diagnostics::ScopedRedirect redirect(diagnostics);
  OperationProgress position(*sensor);
  Worker work([&] { sensor->ReviewSensorValues(options.writableOnly); });
  waitWithProgress(
      work, progress, [&] { return position.line("Reviewing", progress.columns()); },
      "Review interrupted.");
  try {
    work.join();
  } catch (const std::exception& e) {
    releasePort();
    std::cerr << "Review failed: " << e.what() << '\n';
    return kExitFailed;
  }
  releasePort();
  return kExitOk;
}

namespace {

struct Change {
  std::string id;
  Modbus::RegisterValue current;
  Modbus::RegisterValue backedUp;
};

// The writable parameters whose current value differs from the backup, read one by one.
std::vector<Change> changesToRestore(Sensor& sensor, const Backup& backup, Progress& progress) {
  XMLReadDD::setDDlocation(sensor.DDLocation.get());
  const XMLReadDD::TextColumn levels = XMLReadDD::getAllWriteLevel();
  std::vector<Change> changes;
  const long total = long(backup.parameters.size());
  for (long i = 0; i < total; ++i) {
    progress.show(barLine(i, total, "comparing " + std::to_string(i) + '/' + std::to_string(total),
                          progress.columns()));
    const BackupEntry& entry = backup.parameters[std::size_t(i)];
    const bool writable = std::size_t(i) >= levels.size() || levels[std::size_t(i)] != "false";
    if (!writable || !entry.id) continue;
    const Modbus::RegisterValue current = sensor.ReadMB(*entry.id);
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

}  // namespace

namespace {

void listChanges(const std::vector<Change>& changes, bool dryRun) {
  for (const auto& change : changes)
    std::cout << change.id << ": " << displayValue(change.current) << " -> "
              << displayValue(change.backedUp) << '\n';
  std::cout << changes.size() << " parameter" << (changes.size() == 1 ? "" : "s")
            << (dryRun ? " would change." : " to restore.") << '\n';
}

// Runs the core's restore (two write passes) with its progress bar; false after a failure.
bool loadBackup(Sensor& sensor, Progress& progress) {
  LineStream lines(std::cout, progress);
  std::ostream diagnostics(&lines);
  Diagnostics::ScopedRedirect redirect(diagnostics);
  OperationProgress position(sensor);
  Worker work([&] { sensor.LoadBackup(); });
  waitWithProgress(
      work, progress, [&] { return position.line("Restoring", progress.columns()); },
      "Restore interrupted: the sensor may hold a mix of its earlier and the restored values.");
  try {
    work.join();
  } catch (const std::exception& e) {
    std::cerr << "Restore failed: " << e.what() << '\n';
    return false;
  }
  return true;
}

// The restore writes without checking what the sensor took; a parameter that refuses a value
// would otherwise pass for restored. Reads the changed ones back; false when one still differs.
bool verifyRestored(Sensor& sensor, const std::vector<Change>& changes) {
  int left = 0;
  for (const auto& change : changes) {
    const Modbus::RegisterValue now = sensor.ReadMB(change.id);
    if (sameValue(now, change.backedUp)) continue;
    std::cerr << "Not restored: " << change.id << " is " << displayValue(now)
              << ", the backup holds " << displayValue(change.backedUp) << '\n';
    ++left;
  }
  if (left > 0)
    std::cerr << left << " parameter" << (left == 1 ? " was" : "s were") << " not restored.\n";
  return left == 0;
}

}  // namespace

int runRestore(const RestoreOptions& options) {
  auto loaded = loadForSensor(options.backup, options.link);
  if (const int* code = std::get_if<int>(&loaded)) return *code;
  const LoadedBackup& backup = std::get<LoadedBackup>(loaded);
  const bool ask = !options.yes && !options.dryRun;
  if (ask && !stdinIsTerminal()) {
    std::cerr << "Not asking for confirmation without a terminal: pass --yes to restore, or "
                 "--dry-run to list the changes. Nothing was written.\n";
    return kExitUsage;
  }

  auto sensor = makeSensor(backup.settings);
  Progress progress(std::cerr, stderrIsTerminal());
  std::vector<Change> changes;
  try {
    changes = changesToRestore(*sensor, backup.backup, progress);
  } catch (const std::exception& e) {
    releasePort();
    std::cerr << "Cannot compare with the sensor: " << e.what() << ". Nothing was written.\n";
    return kExitFailed;
  }
  if (changes.empty()) {
    releasePort();
    std::cout << "Nothing to restore: the sensor holds the backup's values.\n";
    return kExitOk;
  }
  listChanges(changes, options.dryRun);
  if (options.dryRun) {
    releasePort();
    return kExitOk;
  }
  if (ask && !confirmed(changes.size())) {
    releasePort();
    std::cerr << "Restore cancelled; nothing was written.\n";
    return kExitFailed;
  }
  bool restored = loadBackup(*sensor, progress);
  try {
    restored = restored && verifyRestored(*sensor, changes);
  } catch (const std::exception& e) {
    std::cerr << "Cannot read the restored values back: " << e.what() << '\n';
    restored = false;
  }
  releasePort();
  return restored ? kExitOk : kExitFailed;
}

}  // namespace Cli
