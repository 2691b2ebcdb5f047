#include "cli/CommandSet.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "cli/ExitCodes.h"
#include "cli/TraceFile.h"
#include "common/Text.h"

namespace Cli {

CLI::App* CommandSet::add(const std::string& name, const std::string& description, RunFunction run,
                          CLI::App* parent) {
  CLI::App* command = (parent != nullptr ? *parent : app_).add_subcommand(name, description);
  commands_.emplace_back(command, std::move(run));
  return command;
}

namespace {

// A command's result stands only where what it printed and traced arrived: a full disk or a
// closed output turns success into failure, with the cause.
int checkedOutput(int code) {
  std::cout.flush();
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  int result = code;
  if (!flushed || std::ferror(stdout) != 0 || !std::cout.good()) {
    std::cerr << "kvs-scan: writing the output failed"
              << (error != 0 ? std::string(": ") + std::strerror(error)
                             : std::string(" (a full disk or a closed output?)"))
              << '\n';
    if (result == kExitOk) result = kExitFailed;
  }
  if (const auto lost = TraceFile::takeAnyFailure()) {
    std::cerr << "The trace is incomplete: " << *lost << '\n';
    if (result == kExitOk) result = kExitFailed;
  }
  return result;
}

}  // namespace

int CommandSet::run(int argc, char** argv) {
  try {
    app_.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app_.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }
  try {
    for (const auto& [command, run] : commands_)
      if (command->parsed() && run) return checkedOutput(run());
    std::cerr << app_.help();
    return kExitUsage;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "kvs-scan: " << Text::escapeControl(e.what()) << '\n';
    return kExitFailed;
  }
}

}  // namespace Cli
