#pragma once
// One command's conversation with one sensor: the record on a link of its own, its device
// description, the trace file, where the core's lines go, and the progress lines.

#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "cli/CoreLines.h"
#include "cli/LinkOptions.h"
#include "cli/Progress.h"
#include "cli/TraceFile.h"
#include "dd/XMLReadDD.h"
#include "link/Link.h"
#include "sensor/ClassDefinition.h"

namespace Cli {

// A record on a link of its own. Its operations touch no process-wide link setting or current
// description file, so records on several ports work side by side. The port is released when the
// object goes: the one place where kvs-scan releases a port (Ctrl-C that ends the process at once
// leaves it to the system).
struct SensorLink {
  SensorLink(const std::string& dd, const std::string& port, int address);
  ~SensorLink();
  SensorLink(const SensorLink&) = delete;
  SensorLink& operator=(const SensorLink&) = delete;

  Modbus::Link link;
  ClassDefinition::Sensor sensor;
};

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

  const LinkSettings& settings() const { return settings_; }
  // After openDescription.
  const XMLReadDD::Description& description() const { return *description_; }
  // After openLine.
  ClassDefinition::Sensor& sensor() { return own_->sensor; }
  Modbus::Link& link() { return own_->link; }
  Progress& progress() { return progress_; }

  // The cause of the last failure on the line, for a message ("No answer from slave 7 on ...").
  std::optional<std::string> lineFailure() const;

 private:
  LinkSettings settings_;
  LineOptions line_;
  Progress progress_;
  CoreLines lines_;
  std::optional<XMLReadDD::Description> description_;
  std::unique_ptr<TraceFile> trace_;
  std::unique_ptr<SensorLink> own_;
};

// The register addresses through which access codes are written, in `description` (their values
// stay out of traces).
std::set<long> accessCodeRegisters(const XMLReadDD::Description& description);

// Refuses a --trace that names the same file as `file`, which the command reads or writes under
// the option `option` ("--dd"): the trace would empty it. Compares the files, not their names
// (a link, "./x", another spelling). Prints why and returns the exit code.
std::optional<int> traceOverFile(const LineOptions& line, const char* option,
                                 const std::string& file);

// The text of a failure for a person: a link's cause where the line failed, escaped.
std::string failureText(const std::exception& failure);

}  // namespace Cli
