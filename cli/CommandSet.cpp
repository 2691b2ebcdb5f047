#include "cli/CommandSet.h"

#include <iostream>

#include "cli/ExitCodes.h"
#include "common/Text.h"

namespace Cli {

CLI::App* CommandSet::add(const std::string& name, const std::string& description, RunFunction run,
                          CLI::App* parent) {
  CLI::App* command = (parent != nullptr ? *parent : app_).add_subcommand(name, description);
  commands_.emplace_back(command, std::move(run));
  return command;
}

int CommandSet::run(int argc, char** argv) {
  try {
    app_.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app_.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }
  try {
    for (const auto& [command, run] : commands_)
      if (command->parsed() && run) return run();
    std::cerr << app_.help();
    return kExitUsage;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "kvs-scan: " << Text::escapeControl(e.what()) << '\n';
    return kExitFailed;
  }
}

}  // namespace Cli
