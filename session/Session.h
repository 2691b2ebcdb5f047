#pragma once
// One working session with one known sensor: the record on a link of its own, its device
// description, the port claim and the trace file. The window and kvs-scan both work through it;
// it prints nothing. Results are values; failures to set up are Problems, whose text is plain
// (not escaped: a front end escapes outside text where it shows it). One thread at a time may use
// a session; a worker thread may own it.

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "common/DiagnosticOutput.h"
#include "dd/XMLReadDD.h"
#include "link/Link.h"
#include "sensor/ClassDefinition.h"
#include "session/ByteOrderCheck.h"
#include "session/SessionSettings.h"
#include "session/TraceFile.h"

namespace Work {

// A record on a link of its own. Its operations touch no process-wide link setting or current
// description file, so records on several ports work side by side. The port is released when the
// object goes.
struct SensorLink {
  SensorLink(const std::string& dd, const std::string& port, int address);
  ~SensorLink();
  SensorLink(const SensorLink&) = delete;
  SensorLink& operator=(const SensorLink&) = delete;

  Modbus::Link link;
  ClassDefinition::Sensor sensor;
};

// Why a session could not be set up, as a sentence naming the cause and what to do.
struct Problem {
  enum class Kind {
    Usage,   // a setting is missing or contradicts another
    Failed,  // a file cannot be read or written
    Port,    // the port cannot be opened or is busy
  };
  Kind kind = Kind::Failed;
  std::string text;
};

struct SessionOptions {
  Modbus::Echo echo = Modbus::Echo::Auto;
  std::string trace;               // a trace file (UTF-8 name); empty: none
  Diagnostics::LineSink lines;     // where the record's own lines go; empty: nowhere
  // The byte order was given (an option, a sensor file, a backup): a check that finds another
  // order fitting fails instead of taking that one.
  bool byteOrderGiven = true;
};

// Asked to stop a long operation (backup, review, restore) at its next parameter.
class Cancelled : public std::runtime_error {
 public:
  Cancelled() : std::runtime_error("cancelled") {}
};

class Session {
 public:
  Session(const LinkSettings& settings, SessionOptions options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Reads the device description. Nothing is sent.
  std::optional<Problem> openDescription();
  // Opens the trace file and claims the port, then sets up the record on its link. Nothing is
  // sent yet.
  std::optional<Problem> openLine();

  const LinkSettings& settings() const { return settings_; }
  // After openDescription.
  const XMLReadDD::Description& description() const { return *description_; }
  bool hasDescription() const { return description_.has_value(); }
  // After openLine.
  ClassDefinition::Sensor& sensor() { return own_->sensor; }
  Modbus::Link& link() { return own_->link; }
  bool isOpen() const { return own_ != nullptr; }

  // The byte order code the values are read in (-1: not a code).
  int byteOrder() const { return byteOrderCode(settings_); }
  // Reads with another byte order from now on.
  void useByteOrder(int order);
  // The byte-order check (ByteOrderCheck.h), made once per session, before the first value is
  // shown or written: later calls give the first one's result. After openLine.
  const ByteOrderCheck& byteOrderCheck();

  // Progress of the long operations (done, total); called on the operation's thread.
  void setProgress(ClassDefinition::ParameterProgress progress);
  // Asks the long operation under way (on another thread) to stop at its next parameter: it
  // throws Cancelled. Stays set until clearCancel.
  void cancel() { cancel_ = true; }
  void clearCancel() { cancel_ = false; }

  // The cause of the last failure on the line ("No answer from slave 7 on ..."), plain.
  std::optional<std::string> lineFailure() const;

 private:
  void relayProgress(std::size_t done, std::size_t total);

  LinkSettings settings_;
  SessionOptions options_;
  std::optional<XMLReadDD::Description> description_;
  std::unique_ptr<TraceFile> trace_;
  std::unique_ptr<SensorLink> own_;
  ClassDefinition::ParameterProgress progress_;
  std::atomic<bool> cancel_{false};
  std::optional<ByteOrderCheck> byteOrderCheck_;
};

// The family the description gives and the serial number the sensor holds, as the sensor means
// it (no value where the line failed: `lineFailure` says why). Throws where the description has
// no serial-number parameter that can be read.
struct Identity {
  std::string family;  // "RTA" or "NPX"
  std::optional<Modbus::RegisterValue> serialNumber;
  std::optional<Modbus::LinkError> lineFailure;
};
Identity readIdentity(Session& session);

// The register addresses through which access codes are written, in `description` (their values
// stay out of traces).
std::set<long> accessCodeRegisters(const XMLReadDD::Description& description);

// A parameter through which access codes are entered, by identifier or by name: its value is
// never shown, stored or written back.
bool isSecretParameter(const XMLReadDD::Description& description, const std::string& key);

// Refuses a trace file that names the same file as `file`, which the command reads or writes
// under the option `option` ("--dd"): the trace would empty it. Compares the files, not their
// names (a link, "./x", another spelling), and for a file that does not exist yet the place it
// would be made.
std::optional<Problem> traceOverFile(const std::string& trace, const char* option,
                                     const std::string& file);

// The text of a failure for a person: a link's cause where the line failed. Plain.
std::string failureText(const std::exception& failure);

}  // namespace Work
