#include "cli/AccessCommand.h"

#include <iostream>

#include "cli/ExitCodes.h"
#include "cli/LinkOptions.h"
#include "cli/Messages.h"
#include "cli/Session.h"
#include "common/SystemText.h"
#include "common/Text.h"
#include "dd/ZandelNames.h"
#include "settings/Settings.h"

namespace Cli {
namespace {

struct AccessOptions {
  LinkOptions link;
  std::string level;  // "service" or "maintenance"
};

int runAccess(const AccessOptions& options) {
  const bool service = options.level == "service";
  const char* const settingName = service ? "Service" : "Maintenace";
  const auto settings = settingsOf(options.link);
  if (const int* code = std::get_if<int>(&settings)) return *code;
  Session session(std::get<LinkSettings>(settings), options.link);
  if (auto code = session.openDescription()) return *code;
  // Ask for the code first only to report a missing setting clearly; the value stays unused here.
  try {
    (void)Settings::accessCode(settingName);
  } catch (const std::exception& e) {
    std::cerr << sentence(Text::escapeControl(e.what())) << '\n';
    return kExitFailed;
  }
  if (auto code = session.openLine()) return *code;
  if (auto code = session.checkByteOrder(true)) return *code;

  using Outcome = ClassDefinition::AccessLevelResult::Outcome;
  ClassDefinition::AccessLevelResult result;
  try {
    result = session.sensor().enterAccessLevel(settingName);
    for (const std::string& line : ClassDefinition::Lines::accessLevel(settingName, result))
      session.sensor().writeLine(line);
  } catch (const std::exception& e) {
    std::cerr << "Changing the access level failed: " << failureText(e) << '\n';
    return kExitFailed;
  }
  const std::string& parameter = ZandelNames::PreDefZandelNameRTA.ENTERACCESSCODE;
  std::string cause;
  switch (result.outcome) {
    case Outcome::Reached:
      std::cout << "The sensor is now at the " << options.level << " access level.\n";
      return kExitOk;
    case Outcome::Refused:
      cause = "the sensor refused the code (" + Text::escapeControl(result.lineFailure->what()) +
              "); check the access code set for this sensor";
      break;
    case Outcome::LineFailed: {
      using Kind = Modbus::LinkError::Kind;
      const Kind kind = result.lineFailure->kind();
      if (kind == Kind::Timeout || kind == Kind::BadAnswer) {
        // The request went out: the sensor may have taken the code and only its answer was lost.
        std::cerr << "The access level is unknown: "
                  << Text::escapeControl(result.lineFailure->what())
                  << ". The sensor may have taken the code before its answer was lost. Check the "
                     "line, then run kvs-scan access "
                  << options.level
                  << " again: the sensor answers it once the line is sound, and entering the "
                     "code again leaves a level already reached as it is.\n";
        return kExitFailed;
      }
      cause = Text::escapeControl(result.lineFailure->what());
      break;
    }
    case Outcome::NoParameter:
      cause = Text::escapeControl(session.settings().dd) + " has no parameter " + parameter;
      break;
    case Outcome::NotWritable:
      cause = "the parameter " + parameter + " cannot be written";
      break;
  }
  std::cerr << "The access level was not changed: " << cause << '\n';
  return kExitFailed;
}

}  // namespace

void addAccessCommand(CommandSet& commands) {
  // The callback below captures this reference and runs after this function has returned, so the
  // object has to live in the command set and not on the stack.
  auto& options = commands.keep<AccessOptions>();
  CLI::App* command =
      commands.add("access", "Switch the sensor to the service or maintenance access level",
                   [&options] { return runAccess(options); });
  command->add_option("LEVEL", options.level, "service or maintenance")
      ->required()
      ->check(CLI::IsMember({"service", "maintenance"}));
  addLinkOptions(*command, options.link, true);
  command->footer("The access code comes from the settings file (" +
                  Text::escapeControl(SystemText::utf8FromPath(Settings::settingsFilePath())) +
                  ", section [access],\nkeys Service and Maintenace) or from the environment "
                  "variables KVS_ACCESS_CODE_SERVICE\nand KVS_ACCESS_CODE_MAINTENACE. It is never "
                  "shown, and a --trace file shows\nthe request that carries it without its "
                  "value.\n\nExample:\n"
                  "  kvs-scan access service --port /dev/ttyUSB0 --address 17 --baud 115200 "
                  "--parity N \\\n      --dd Engine.RTA05_V2.03.00.xml");
}

}  // namespace Cli
