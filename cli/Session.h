#pragma once
// One command's conversation with one sensor: the core's session (record, description, port
// claim, trace) with where its lines go and the progress lines; prints why a step failed.

#include <optional>
#include <stdexcept>
#include <string>

#include "cli/CoreLines.h"
#include "cli/LinkOptions.h"
#include "cli/Progress.h"
#include "session/Session.h"

namespace Cli {

using Work::SensorLink;

class Session {
 public:
  Session(const LinkSettings& settings, const LineOptions& line);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Reads the device description; on failure prints why and returns the exit code.
  std::optional<int> openDescription();
  // Opens the trace file and claims the port, then sets up the record on its link; on failure
  // prints why and returns the exit code. Nothing is sent yet.
  std::optional<int> openLine();

  Work::Session& core() { return core_; }
  const LinkSettings& settings() const { return core_.settings(); }
  // After openDescription.
  const XMLReadDD::Description& description() const { return core_.description(); }
  // After openLine.
  ClassDefinition::Sensor& sensor() { return core_.sensor(); }
  Modbus::Link& link() { return core_.link(); }
  Progress& progress() { return progress_; }

  // The cause of the last failure on the line, for a message ("No answer from slave 7 on ..."),
  // escaped.
  std::optional<std::string> lineFailure() const;

 private:
  Progress progress_;
  CoreLines lines_;
  Work::Session core_;
};

// Prints a session's problem and gives its exit code.
int report(const Work::Problem& problem);

// Refuses a --trace that names the same file as `file` (Work::traceOverFile); prints why and
// returns the exit code.
std::optional<int> traceOverFile(const LineOptions& line, const char* option,
                                 const std::string& file);

// The text of a failure for a person: a link's cause where the line failed, escaped.
std::string failureText(const std::exception& failure);

}  // namespace Cli
