/*
 * Puts the command line's side on the core session: each step is handed to core_, and a problem
 * that comes back is printed escaped on standard error and turned into an exit code, while an
 * empty result means go on. Once the line is open, checkByteOrder decides whether values may be
 * shown or written. The name of the sensor file, kept from the options, only adds hints to the
 * messages.
 */
#include "cli/Session.h"

#include <iostream>

#include "cli/ExitCodes.h"
#include "cli/TerminalOutput.h"
#include "common/Text.h"

namespace Cli {

// core_ takes the sink of lines_, and lines_ holds a pointer to progress_, so the members must
// stay declared in this order; destruction then runs backwards and core_ goes while both still
// exist.
Session::Session(const LinkSettings& settings, const LineOptions& line, bool byteOrderGiven)
    : progress_(rawErr(), stderrIsTerminal()),
      lines_(line.verbose, &progress_),
      verbose_(line.verbose),
      core_(settings, Work::SessionOptions{echoSetting(line.echo), line.trace, lines_.sink(),
                                           byteOrderGiven}) {}

Session::Session(const LinkSettings& settings, const LinkOptions& options, bool fromBackup)
    : Session(settings, options.line, byteOrderGiven(options, fromBackup)) {
  // Stays empty with the other constructor, which silences the hints that name a sensor file.
  sensorFile_ = options.sensorFile;
}

bool byteOrderGiven(const LinkOptions& options, bool fromBackup) {
  return fromBackup || options.given("byteorder") || !options.sensorFile.empty();
}

// WrongOrder fails for reading and writing alike, NoneFits only for writing; the other outcomes
// let the command continue.
std::optional<int> Session::checkByteOrder(bool writing) {
  using Outcome = Work::ByteOrderCheck::Outcome;
  const Work::ByteOrderCheck& check = core_.byteOrderCheck();
  const std::string message = Text::escapeControl(check.message());
  switch (check.outcome) {
    case Outcome::WrongOrder:
      std::cerr << message << (writing ? " Nothing was written." : "") << '\n';
      return kExitFailed;
    case Outcome::NoneFits:
      if (writing) {
        std::cerr << message << " Nothing was written.\n";
        return kExitFailed;
      }
      std::cerr << "Warning: " << message << " The values below may be wrong.\n";
      // Remembered because the return value here is the same as for a confirmed order; callers
      // learn of it through unconfirmed().
      unconfirmed_ = true;
      break;
    case Outcome::Fits:
    case Outcome::Chosen:
    case Outcome::Unchecked:
      if (verbose_) progress_.writeAbove(std::cerr, message + '\n');
      break;
  }
  // Where the line did not answer the check, asking for the identity would only wait again.
  const bool lineFailed = check.outcome == Outcome::Unchecked && !check.reference.empty();
  // Unchecked with an empty reference does not count as a failed line: this hint is skipped and
  // the description is still compared below.
  if (lineFailed && !sensorFile_.empty())
    std::cerr << "The sensor does not answer at the settings of " << Text::escapeControl(sensorFile_)
              << " (" << Text::escapeControl(check.why)
              << "). Was it moved to another port or given other settings since its scan? Then "
                 "scan again with --save.\n";
  if (const auto mismatch = lineFailed ? std::nullopt : Work::descriptionMismatch(core_))
    std::cerr << "Warning: " << Text::escapeControl(*mismatch) << '\n';
  return std::nullopt;
}

// This body runs before any member is destroyed, so the progress line is cleared while the session
// still exists.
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
  // Reached by Failed, and by any kind the switch has no case for.
  return kExitFailed;
}

std::optional<int> Session::openDescription() {
  if (auto problem = core_.openDescription()) return report(*problem);
  return std::nullopt;
}

std::optional<int> Session::openLine() {
  if (auto problem = core_.openLine()) {
    // Added only to port problems, where the port may have come from the sensor file. The name
    // goes in as it is, since report escapes the finished text.
    if (problem->kind == Work::Problem::Kind::Port && !sensorFile_.empty())
      problem->text += " (the port of the sensor file " + sensorFile_ +
                       "; where the converter has another port now, give --port beside --sensor)";
    return report(*problem);
  }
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
