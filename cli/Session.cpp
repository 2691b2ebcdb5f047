#include "cli/Session.h"

#include <iostream>

#include "cli/ExitCodes.h"
#include "common/Text.h"

namespace Cli {

Session::Session(const LinkSettings& settings, const LineOptions& line)
    : progress_(std::cerr, stderrIsTerminal()),
      lines_(line.verbose, &progress_),
      core_(settings, Work::SessionOptions{echoSetting(line.echo), line.trace, lines_.sink()}) {}

Session::~Session() {
  progress_.clear();
}

int report(const Work::Problem& problem) {
  std::cerr << Text::escapeControl(problem.text) << '\n';
  switch (problem.kind) {
    case Work::Problem::Kind::Usage:
      return kExitUsage;
    case Work::Problem::Kind::Port:
      return kExitPort;
    case Work::Problem::Kind::Failed:
      break;
  }
  return kExitFailed;
}

std::optional<int> Session::openDescription() {
  if (auto problem = core_.openDescription()) return report(*problem);
  return std::nullopt;
}

std::optional<int> Session::openLine() {
  if (auto problem = core_.openLine()) return report(*problem);
  return std::nullopt;
}

std::optional<std::string> Session::lineFailure() const {
  const auto failure = core_.lineFailure();
  if (!failure) return std::nullopt;
  return Text::escapeControl(*failure);
}

std::optional<int> traceOverFile(const LineOptions& line, const char* option,
                                 const std::string& file) {
  if (auto problem = Work::traceOverFile(line.trace, option, file)) return report(*problem);
  return std::nullopt;
}

std::string failureText(const std::exception& failure) {
  return Text::escapeControl(Work::failureText(failure));
}

}  // namespace Cli
