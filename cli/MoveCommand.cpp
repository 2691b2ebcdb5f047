#include "cli/MoveCommand.h"

#include <atomic>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "cli/ExitCodes.h"
#include "cli/LinkOptions.h"
#include "cli/Messages.h"
#include "cli/Progress.h"
#include "cli/RunWithProgress.h"
#include "cli/Session.h"
#include "common/SystemText.h"
#include "common/Text.h"
#include "common/Version.h"
#include "discovery/Move.h"
#include "session/BackupFile.h"
#include "session/SensorFile.h"

namespace Cli {
namespace {

struct MoveOptions {
  LinkOptions link;
  std::optional<int> address;
  std::optional<int> baudrate;
  std::optional<std::string> parity;
  std::optional<int> stopbits;
  std::optional<int> byteorder;
  std::string access;  // "" or "service"
  std::string save;
  bool yes = false;
  bool dryRun = false;
  bool noFullSearch = false;
};

// A port name as a shell takes it: quoted where it holds more than letters, digits and /._-.
std::string shellWord(const std::string& text) {
  const bool plain = !text.empty() && text.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789/._-") == std::string::npos;
  if (plain) return text;
  std::string quoted = "'";
  for (const char c : Text::escapeControl(text)) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The command that finds the sensor again where the move could not.
std::string findCommand(const std::string& port, const Move::Plan& plan) {
  std::string bauds = std::to_string(plan.from.baudrate);
  if (plan.to.baudrate != plan.from.baudrate) bauds += "," + std::to_string(plan.to.baudrate);
  return "kvs-scan scan " + shellWord(port) + " --baud " + bauds +
         " --order likely   (all settings: kvs-scan scan " + shellWord(port) +
         " --order likely --pace fast)";
}

bool confirmed(const Move::Plan& plan) {
  std::cerr << "Move the sensor to " << Move::describe(plan.to) << "? [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes";
}

// The sensor file of the sensor at `at`, as the move recorded or verified it.
Work::FoundSensor recordAt(const Modbus::LinkSettings& at, const Move::Outcome& outcome,
                           const std::string& dd) {
  Work::FoundSensor sensor;
  sensor.port = at.comport;
  sensor.address = at.MBadress;
  sensor.baudrate = at.baudrate;
  sensor.parity = at.parity;
  sensor.stopbits = std::get<int>(at.stopbits);
  sensor.byteorder = std::get<int>(at.byteorder);
  sensor.timeoutMs = static_cast<int>(at.MBTimeout * 1000 + 0.5);
  sensor.byteOrderConfirmed = true;  // the reference fitted before the move and after it
  std::error_code error;
  const auto absolute = std::filesystem::absolute(SystemText::pathFromUtf8(dd), error);
  sensor.dd = error ? dd : SystemText::utf8FromPath(absolute);
  sensor.identity = outcome.identity;
  sensor.family = SupportFunctions::familyOf(outcome.identity);
  if (outcome.serial) sensor.serialNumber = Modbus::toText(*outcome.serial);
  sensor.found = Work::isoTimeNow();
  sensor.tool = Version::line("kvs-scan");
  return sensor;
}

bool save(const std::string& file, const Work::FoundSensor& sensor, const char* what) {
  try {
    Work::writeFileAtomically(SystemText::pathFromUtf8(file), Work::sensorFileText({sensor}));
  } catch (const std::exception& e) {
    std::cerr << "The sensor file " << Text::escapeControl(file) << " was not written: "
              << Text::escapeControl(e.what()) << '\n';
    return false;
  }
  std::cout << "Saved " << what << " to " << Text::escapeControl(file) << "\n";
  return true;
}

std::optional<int> checkSaveFile(const MoveOptions& options) {
  if (options.save.empty()) return std::nullopt;
  if (auto code = traceOverFile(options.link.line, "--save", options.save)) return code;
  try {
    Work::BackupTarget target(SystemText::pathFromUtf8(options.save));
  } catch (const std::exception& e) {
    std::cerr << Text::escapeControl(e.what()) << " Nothing was written.\n";
    return kExitFailed;
  }
  return std::nullopt;
}

std::variant<Move::Plan, int> planFor(const Session& session, const Move::Target& target) {
  try {
    return Move::planMove(session.description(), session.settings(), target);
  } catch (const Move::Refused& refused) {
    std::cerr << sentence(Text::escapeControl(refused.what())) << ". Nothing was written.\n";
    return kExitUsage;
  }
}

void listPlan(const Move::Plan& plan) {
  std::cout << "Move from " << Move::describe(plan.from) << "\n"
            << "       to " << Move::describe(plan.to) << "\n";
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    const auto& step = plan.steps[i];
    std::cout << "  step " << (i + 1) << ": " << step.change << " ("
              << Text::escapeControl(step.identifier) << " = " << step.code << ")\n";
  }
  for (const auto& note : plan.notes) std::cout << "Note: " << Text::escapeControl(note) << "\n";
}

// The move's access level, where it changed it: kvs-scan has no way to lower a level again.
void sayAccessLevel(Move::Outcome::Access access) {
  switch (access) {
    case Move::Outcome::Access::Untouched:
      return;
    case Move::Outcome::Access::Service:
      std::cout << "The sensor stays at the service access level: kvs-scan does not lower it "
                   "again. Its service-only parameters can be written until the sensor leaves "
                   "that level (see the sensor's documentation).\n";
      return;
    case Move::Outcome::Access::MaybeService:
      std::cout << "The sensor may be at the service access level: the answer to the access code "
                   "was lost, and kvs-scan does not lower the level again.\n";
      return;
  }
}

int reportEnd(const Move::Outcome& outcome, const MoveOptions& options, const Move::Plan& plan,
              const std::string& port, const std::string& dd, bool saveFailed);

int runMove(const MoveOptions& options) {
  const bool ask = !options.yes && !options.dryRun;
  if (ask && !stdinIsTerminal()) {
    std::cerr << "Not asking for confirmation without a terminal: pass --yes to move the "
                 "sensor, or --dry-run to see the steps. Nothing was written.\n";
    return kExitUsage;
  }
  const auto settings = settingsOf(options.link);
  if (const int* code = std::get_if<int>(&settings)) return *code;
  if (auto code = checkSaveFile(options)) return *code;
  Session session(std::get<LinkSettings>(settings), options.link.line,
                  byteOrderGiven(options.link));
  if (auto code = session.openDescription()) return *code;

  Move::Target target;
  target.address = options.address;
  target.baudrate = options.baudrate;
  target.parity = options.parity;
  target.stopbits = options.stopbits;
  target.byteorder = options.byteorder;
  // A target the description cannot express is refused before the port is opened.
  auto planned = planFor(session, target);
  if (const int* code = std::get_if<int>(&planned)) return *code;
  if (auto code = session.openLine()) return *code;
  if (auto code = session.checkByteOrder(true)) return *code;
  planned = planFor(session, target);  // the byte order the check found, where none was given
  if (const int* code = std::get_if<int>(&planned)) return *code;
  const Move::Plan& plan = std::get<Move::Plan>(planned);
  listPlan(plan);
  if (!plan.serviceOnly.empty()) {
    std::string ids;
    for (const auto& id : plan.serviceOnly) ids += (ids.empty() ? "" : ", ") + id;
    std::cout << "Needs the service access level for " << Text::escapeControl(ids)
              << (options.access == "service" ? " (entered before the first write)\n"
                                              : ": add --access service\n");
    if (options.access != "service" && !options.dryRun) {
      std::cerr << "The service access level is needed and --access service was not given. "
                   "Nothing was written.\n";
      return kExitUsage;
    }
  }
  if (ask && !plan.steps.empty() && !confirmed(plan)) {
    std::cerr << "Not moved. Nothing was written.\n";
    return kExitFailed;
  }

  const std::string port = session.settings().comport;
  Move::Options run;
  run.timeout = session.settings().MBTimeout;
  run.serviceAccess = options.access == "service";
  run.dryRun = options.dryRun;
  run.fullSearch = !options.noFullSearch;
  Move::Outcome recorded;
  bool saveFailed = false;
  run.onEvent = [&](const Move::Event& event) {
    if (event.kind == Move::Event::Kind::Note) return;  // listed with the plan
    session.progress().writeAbove(std::cout, Text::escapeControl(event.text) + "\n");
    std::cout.flush();
    // The record before the move is kept until the move is verified.
    if (event.kind == Move::Event::Kind::Recorded && !options.save.empty() && !options.dryRun &&
        !plan.steps.empty()) {
      recorded.identity = event.identity;
      recorded.serial = event.serial;
      saveFailed = !save(options.save, recordAt(plan.from, recorded, session.settings().dd),
                         "the sensor as it was before the move");
    }
  };
  // Ctrl-C: no further write, and the move ends saying where the sensor answers; a second one
  // ends the process at once, after saying where the sensor was last heard.
  std::atomic<bool> stop{false};
  run.stopRequested = [&stop] { return stop.load(); };
  std::mutex heardLock;
  std::optional<Modbus::LinkSettings> lastHeard = plan.from;
  const auto report = run.onEvent;
  run.onEvent = [&](const Move::Event& event) {
    if (event.at && (event.kind == Move::Event::Kind::Applied ||
                     event.kind == Move::Event::Kind::Found)) {
      std::lock_guard lock(heardLock);
      lastHeard = event.at;
    }
    report(event);
  };
  Move::Outcome outcome;
  runWithProgress(session.progress(),
                  {[&] { outcome = Move::runMove(session.sensor(), session.description(), plan,
                                                 run); },
                   [](int) { return std::string("Moving the sensor (Ctrl-C stops after this step)"); },
                   [&stop] { stop = true; },
                   [&] {
                     std::lock_guard lock(heardLock);
                     return "Move interrupted: the sensor was last heard at " +
                            Move::describe(*lastHeard) + ". To find it: " + findCommand(port, plan);
                   }});

  const int code = reportEnd(outcome, options, plan, port, session.settings().dd, saveFailed);
  sayAccessLevel(outcome.access);
  return code;
}

int reportEnd(const Move::Outcome& outcome, const MoveOptions& options, const Move::Plan& plan,
              const std::string& port, const std::string& dd, bool saveFailed) {
  using End = Move::Outcome::End;
  const std::string message = Text::escapeControl(outcome.message);
  switch (outcome.end) {
    case End::Verified: {  // said as it happened
      Work::FoundSensor moved = recordAt(plan.to, outcome, dd);
      if (outcome.access == Move::Outcome::Access::Service) moved.accessLevel = "service";
      if (!options.save.empty() && !save(options.save, moved, "the sensor at its new settings"))
        return kExitFailed;
      return saveFailed ? kExitFailed : kExitOk;
    }
    case End::NothingToDo:
    case End::DryRun:
      std::cout << message << "\n";
      return kExitOk;
    case End::NotVerified:
      std::cout << message << ".\n";
      if (!outcome.holds.empty())
        std::cout << "Its setting parameters hold: " << Text::escapeControl(outcome.holds) << "\n";
      if (!options.save.empty())
        std::cout << Text::escapeControl(options.save)
                  << " still holds the sensor as it was before the move.\n";
      return kExitFailed;
    case End::Refused:
      std::cerr << message << ".\n";
      return kExitFailed;
    case End::Stopped:
      std::cout << message << ".\n";
      if (!options.save.empty())
        std::cout << Text::escapeControl(options.save)
                  << " still holds the sensor as it was before the move.\n";
      return kExitInterrupted;
    case End::Lost:
    case End::PortFailed:
      std::cout << message << ".\n"
                << "The sensor's settings are not known. To find it: " << findCommand(port, plan)
                << "\n";
      if (!options.save.empty())
        std::cout << Text::escapeControl(options.save)
                  << " still holds the sensor as it was before the move.\n";
      return outcome.end == End::PortFailed ? kExitPort : kExitFailed;
  }
  return kExitFailed;
}

}  // namespace

void addMoveCommand(CommandSet& commands) {
  auto& options = commands.keep<MoveOptions>();
  CLI::App* command = commands.add(
      "move", "Move a found sensor to other link settings and verify it there",
      [&options] { return runMove(options); });
  addLinkOptions(*command, options.link, false);
  command->add_option("--to-address", options.address, "The new slave address")
      ->check(settingRule(Modbus::slaveAddressProblem, "1-247"));
  command->add_option("--to-baud", options.baudrate, "The new baud rate")
      ->check(settingRule(Modbus::baudRateProblem, "e.g. 9600"));
  command->add_option("--to-parity", options.parity, "The new parity: E, N or O")
      ->check(parityRule());
  command->add_option("--to-stopbits", options.stopbits, "The new stop bits: 1 or 2")
      ->check(CLI::IsMember({1, 2}));
  command->add_option("--to-byteorder", options.byteorder, "The new byte order code: 0 to 3")
      ->check(CLI::Range(0, 3));
  command->add_option("--access", options.access,
                      "Enter this access level before the first write, where the description "
                      "lets a setting be written only there (its code comes from the settings)")
      ->check(CLI::IsMember({"service"}));
  command->add_option("--save", options.save,
                      "Sensor file (as scan --save writes it): the sensor before the move until "
                      "it is verified, then at its new settings");
  command->add_flag("--yes", options.yes, "Do not ask for confirmation");
  command->add_flag("--dry-run", options.dryRun,
                    "Read the sensor and show the steps; write nothing");
  command->add_flag("--no-full-search", options.noFullSearch,
                    "Where the sensor is lost, search only the baud rates involved, not every "
                    "setting (which takes minutes)");
  command->footer(
      "Steps, one setting each, each sent where the sensor answers at that moment: address, "
      "baud rate, stop bits, parity, byte order. After each write the move looks where the "
      "sensor answers; a sensor that still answers at its old settings and holds the new value "
      "takes its settings on restart, and the restart parameter is written last.\n"
      "With --access service the sensor stays at the service access level after the move: "
      "kvs-scan does not lower it again, the output says so, and the sensor file of --save "
      "notes it (\"access_level\": \"service\").\n"
      "Exit codes: 0 moved and verified, 1 not verified (the output says where the sensor is), "
      "2 bad command line or a target the description cannot express, 3 port.\n"
      "Example:\n"
      "  kvs-scan move --port /dev/ttyUSB0 --dd Engine.RTA05_V2.03.00.xml --address 247 \\\n"
      "      --baud 19200 --parity E --byteorder 0 --to-address 12 --to-baud 9600 --to-parity N");
}

}  // namespace Cli
