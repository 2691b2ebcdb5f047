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
  // `byteOrderGiven`: the byte order came from an option, a sensor file or a backup (see
  // Work::SessionOptions).
  Session(const LinkSettings& settings, const LineOptions& line, bool byteOrderGiven = true);
  // The settings `options` gave (byteOrderGiven of them; `fromBackup`: a backup's settings under
  // them); a sensor file among them is named where the sensor does not answer at its settings.
  Session(const LinkSettings& settings, const LinkOptions& options, bool fromBackup = false);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Reads the device description; on failure prints why and returns the exit code.
  std::optional<int> openDescription();
  // Opens the trace file and claims the port, then sets up the record on its link; on failure
  // prints why and returns the exit code. Nothing is sent yet.
  std::optional<int> openLine();

  // Before the first value is shown or written: the byte-order check and whether the
  // description fits the sensor's identity. A wrong order fails (the message names the right
  // one); where no order fits, `writing` fails and reading goes on under a warning
  // (unconfirmed()). Prints why and returns the exit code.
  std::optional<int> checkByteOrder(bool writing);
  // No byte order fitted: the values shown may be wrong, and the command ends with exit code 1.
  bool unconfirmed() const { return unconfirmed_; }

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
  bool verbose_;
  bool unconfirmed_ = false;
  std::string sensorFile_;
  Work::Session core_;
};

// Whether the byte order of the settings of `options` was given rather than the default.
bool byteOrderGiven(const LinkOptions& options, bool fromBackup = false);

// Prints a session's problem and gives its exit code.
int report(const Work::Problem& problem);

// Refuses a --trace that names the same file as `file` (Work::traceOverFile); prints why and
// returns the exit code.
std::optional<int> traceOverFile(const LineOptions& line, const char* option,
                                 const std::string& file);

// The text of a failure for a person: a link's cause where the line failed, escaped.
std::string failureText(const std::exception& failure);

}  // namespace Cli
