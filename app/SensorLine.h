#pragma once
// The sensor window's conversation with one sensor, on the worker thread that made it: the record
// on a link of its own (the port is opened in that thread and released with the object), the
// device description, and each operation the window offers with its result as a value. Nothing
// here knows a widget; the window sees only the values.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dd/XMLReadDD.h"
#include "link/Link.h"
#include "link/LinkSettings.h"
#include "link/RegisterValue.h"
#include "discovery/Move.h"
#include "sensor/ClassDefinition.h"
#include "session/BackupWork.h"
#include "session/Session.h"
#include "session/Watch.h"

namespace GUI {

// Where the sensor is: the settings it answered on and its device description.
struct SensorTarget {
  Modbus::LinkSettings link;
  std::string dd;        // device description file
  std::string identity;  // the identity text the scan read; may be empty
};

// A parameter of the description, as the table lists it. Access-code parameters are not listed.
struct ParameterInfo {
  std::size_t position = 0;  // in the description's identifier list
  std::string id;
  std::string name;
  std::string group;
  std::string type;
  std::string min;
  std::string max;
  bool writable = false;
};

// What the header shows.
struct SensorHeader {
  std::string identity;
  std::string family;
  std::optional<std::string> serialNumber;  // as the sensor means it; no value: not read
  std::optional<std::string> failure;       // why the serial number could not be read
  std::string byteOrder;                    // what the byte-order check found, for a person
};

// A row of the review and of the restore's list: a parameter whose value on the sensor differs
// from the backup's, both as the sensor means them.
struct ChangedRow {
  std::string id;
  std::string now;     // on the sensor
  std::string backup;  // in the backup
};

// What a restore would do, before anything is written.
struct RestorePlan {
  std::vector<ChangedRow> changes;  // what would be written
  std::vector<std::string> refused;  // values of the backup that cannot be written, with why
  std::string failure;               // why nothing can be done (empty: the plan stands)
};

// What a restore did.
struct RestoreReport {
  std::vector<std::string> written;
  std::vector<std::pair<std::string, std::string>> notWritten;  // identifier, cause
  std::vector<std::string> notTried;
  std::optional<std::string> stopped;  // why it ended before its end
  std::vector<std::string> notRestored;  // written, but read back with another value
  std::string failure;                   // why it did not start
  bool complete() const {
    return failure.empty() && notWritten.empty() && notTried.empty() && !stopped &&
           notRestored.empty();
  }
};

// How a long operation ended: its result text, and whether it did what was asked.
struct Outcome {
  bool done = false;
  bool cancelled = false;
  std::string text;
};

// What a change of the link settings would do, before anything is written.
struct MovePlan {
  std::string from, to;             // Move::describe of both
  std::vector<std::string> steps;   // "address 247 -> 12 (MB_CFG_MODBUSADDRESS = 12)"
  std::vector<std::string> notes;
  std::vector<std::string> serviceOnly;  // parameters only the service access level writes
  std::string failure;               // why it cannot be done (empty: the plan stands)
};

// How the change ended.
struct MoveResult {
  bool verified = false;   // at the new settings, same serial number, byte order confirmed
  bool wroteNothing = false;
  std::string message;
  std::optional<Modbus::LinkSettings> foundAt;  // where the sensor answers at the end
};

// One round of reads: values by row of the list asked for (no value where the read failed).
struct Reading {
  std::chrono::system_clock::time_point at;
  std::vector<std::optional<Modbus::RegisterValue>> values;
  std::optional<std::string> failure;  // the cause, for a person; none: every value was read
  std::string csvRow;                  // a live round's row, as kvs-scan watch --csv writes it
};

// What an edit came to. `sent` is false when the checks refused the value before the line.
struct WriteResult {
  bool sent = false;
  bool took = false;
  std::optional<Modbus::RegisterValue> held;  // read back after the write
  std::string message;                        // for the row: "written", or why not
};

class SensorLine {
 public:
  // Reads the description and opens the port. Throws std::runtime_error with the cause.
  explicit SensorLine(const SensorTarget& target);
  ~SensorLine();
  SensorLine(const SensorLine&) = delete;
  SensorLine& operator=(const SensorLine&) = delete;

  const SensorTarget& target() const { return target_; }
  const XMLReadDD::Description& description() const { return session_->description(); }
  const std::vector<ParameterInfo>& parameters() const { return parameters_; }
  // The rows of parameters() that the live values show: the process values kvs-scan watch
  // watches, in its order.
  std::vector<std::size_t> processValues() const;
  // One round of the live values, as a round of kvs-scan watch.
  Reading live();

  SensorHeader header();
  // Reads the rows `rows` of parameters() in as few requests as adjacent registers allow.
  Reading read(const std::vector<std::size_t>& rows);
  // Checks `text` for row `row` as a typed value, writes it once and reads it back.
  WriteResult write(std::size_t row, const std::string& text);
  // "Service" or "Maintenace"; the code from the settings, or `typed` where given. The result
  // text never holds the code.
  std::string enterLevel(const std::string& level, std::optional<long> typed);

  // Every parameter of the description to `file`, as `kvs-scan backup --out` writes it. Reports
  // progress (done, total) on this thread; stops at the next parameter once cancel() was asked.
  Outcome backup(const std::string& file, const ClassDefinition::ParameterProgress& progress);
  // The parameters whose value differs from the backup in `file`.
  std::pair<std::vector<ChangedRow>, std::string> review(const std::string& file,
                                                         const ClassDefinition::ParameterProgress& progress);
  // The first step of a restore: reads the sensor and lists what would be written. The plan is
  // kept for restore(); nothing is written.
  RestorePlan planRestore(const std::string& file, const ClassDefinition::ParameterProgress& progress);
  // Writes the plan of the last planRestore (each parameter once a pass, two passes), then reads
  // the written parameters back.
  RestoreReport restore(const ClassDefinition::ParameterProgress& progress);
  // The steps that move the sensor to `target`; the plan is kept for move().
  MovePlan planMove(const Move::Target& target);
  // Carries out the plan of the last planMove, one write a step; `said` gets each event's text
  // as it happens (on this thread).
  MoveResult move(bool serviceAccess, const std::function<void(const std::string&)>& said);
  // From any thread: asks the long operation under way to stop at its next parameter.
  void cancel() { session_->cancel(); }

  ClassDefinition::Sensor& sensor() { return session_->sensor(); }

 private:
  struct Planned {
    Work::BackupForSensor loaded;
    std::vector<bool> restorable;
    std::vector<std::size_t> toWrite;
  };
  std::string idAt(const Work::BackupForSensor& loaded, std::size_t position) const;
  std::string meantText(const Work::BackupForSensor& loaded, std::size_t position,
                        const Modbus::RegisterValue& value) const;
  std::optional<Work::BackupForSensor> loadFor(const std::string& file, std::string& failure);

  SensorTarget target_;
  std::unique_ptr<Work::Session> session_;
  std::vector<ParameterInfo> parameters_;
  // The byte-order check, made once before the first value is shown or written.
  std::string checkOrder();
  bool orderChecked() const { return !orderNote_.empty(); }

  std::optional<Planned> planned_;
  std::optional<Move::Plan> movePlan_;
  std::unique_ptr<Work::Watch> watch_;
  bool claimed_ = false;
  bool orderReadable_ = false;
  bool orderWritable_ = false;
  std::string orderNote_;
};

// "1 parameter", "3 parameters".
std::string parameterCount(std::size_t count);

// A value for a person: a text in quotes (blanks show), control characters escaped.
std::string shownValue(const Modbus::RegisterValue& value);

// The parameters of `dd` in the description's order, grouped (a stable sort by catalogue group in
// the order the groups first appear), without the access-code parameters.
std::vector<ParameterInfo> parameterList(const XMLReadDD::Description& dd);

}  // namespace GUI
