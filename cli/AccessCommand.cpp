#include "cli/AccessCommand.h"

#include <iostream>

#include "cli/ExitCodes.h"
#include "cli/LinkOptions.h"
#include "cli/Messages.h"
#include "cli/Session.h"
#include "common/SystemText.h"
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
  Session session(options.link.values, options.link.line);
  if (auto code = session.openDescription()) return *code;
  // Ask for the code first only to report a missing setting clearly; the value stays unused here.
  try {
    (void)Settings::accessCode(settingName);
  } catch (const std::exception& e) {
    std::cerr << sentence(Text::escapeControl(e.what())) << '\n';
    return kExitFailed;
  }
  if (auto code = session.openLine()) return *code;

  ClassDefinition::Sensor& sensor = session.sensor();
  try {
    if (service)
      sensor.SetToService();
    else
      sensor.SetToMaintenance();
  } catch (const std::exception& e) {
    std::cerr << "Changing the access level failed: " << failureText(e) << '\n';
    return kExitFailed;
  }
  // The access-level operations report their outcome only in a line.
  const std::string done = service ? "Set to Service" : "Set to Maintenace";
  if (session.coreLines().contains(done)) {
    std::cout << "The sensor is now at the " << options.level << " access level.\n";
    return kExitOk;
  }
  const std::string& parameter = ZandelNames::PreDefZandelNameRTA.ENTERACCESSCODE;
  std::string cause;
  const auto& lastFailure = session.link().lastFailure();
  if (lastFailure && lastFailure->kind() == Modbus::LinkError::Kind::ExceptionAnswer)
    cause = "the sensor refused the code (" + *session.lineFailure() +
            "); check the access code set for this sensor";
  else if (const auto failure = session.lineFailure())
    cause = *failure;
  else if (!session.description().getParameterAttributeZandel(parameter, "ModbusOptions",
                                                              "Address"))
    cause = Text::escapeControl(session.settings().dd) + " has no parameter " + parameter;
  else
    cause = "the parameter " + parameter + " cannot be written";
  std::cerr << "The access level was not changed: " << cause << '\n';
  return kExitFailed;
}

}  // namespace

void addAccessCommand(CommandSet& commands) {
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
