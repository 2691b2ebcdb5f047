#include "cli/AccessCommand.h"

#include <iostream>

#include "cli/ExitCodes.h"
#include "cli/LineCapture.h"
#include "cli/Messages.h"
#include "common/DiagnosticOutput.h"
#include "discovery/SupportFunctions.h"
#include "link/Modbus.h"
#include "settings/Settings.h"

namespace Cli {

CLI::App* registerAccess(CLI::App& app, AccessOptions& options) {
  CLI::App* command =
      app.add_subcommand("access", "Switch the sensor to the service or maintenance access level");
  command->add_option("LEVEL", options.level, "service or maintenance")
      ->required()
      ->check(CLI::IsMember({"service", "maintenance"}));
  addLinkOptions(*command, options.link, true);
  command->footer("The access code comes from the settings file (" +
                  Settings::settingsFilePath().string() +
                  ", section [access],\nkeys Service and Maintenace) or from the environment "
                  "variables KVS_ACCESS_CODE_SERVICE\nand KVS_ACCESS_CODE_MAINTENACE. It is never "
                  "shown.");
  return command;
}

int runAccess(const AccessOptions& options) {
  const LinkSettings& settings = options.link.values;
  const bool service = options.level == "service";
  if (auto code = checkDescription(settings.dd)) return *code;
  auto sensor = makeSensor(settings);
  // Ask for the code first only to report a missing setting clearly; the value stays unused here.
  try {
    (void)SupportFunctions::getAccessCode(*sensor, service ? "Service" : "Maintenace");
  } catch (const std::exception& e) {
    std::cerr << sentence(e.what()) << '\n';
    return kExitFailed;
  }
  if (auto code = checkPort(settings.port)) return *code;

  LineCapture capture(std::cout);
  std::ostream lines(&capture);
  bool ok = false;
  {
    Diagnostics::ScopedRedirect redirect(lines);
    try {
      if (service)
        sensor->SetToService();
      else
        sensor->SetToMaintenance();
      ok = capture.containsLine(service ? "Set to Service" : "Set to Maintenace");
    } catch (const std::exception& e) {
      std::cerr << "Changing the access level failed: " << e.what() << '\n';
    }
  }
  try {
    Modbus::disconnectInstrument();
  } catch (const std::exception&) {
    // nothing left to release
  }
  return ok ? kExitOk : kExitFailed;
}

}  // namespace Cli
