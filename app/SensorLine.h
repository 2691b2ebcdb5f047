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
#include "sensor/ClassDefinition.h"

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
  bool processValue = false;
};

// What the header shows.
struct SensorHeader {
  std::string identity;
  std::string family;
  std::optional<std::string> serialNumber;  // as the sensor means it; no value: not read
  std::optional<std::string> failure;       // why the serial number could not be read
};

// One round of reads: values by row of the list asked for (no value where the read failed).
struct Reading {
  std::chrono::system_clock::time_point at;
  std::vector<std::optional<Modbus::RegisterValue>> values;
  std::optional<std::string> failure;  // the cause, for a person; none: every value was read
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
  const XMLReadDD::Description& description() const { return description_; }
  const std::vector<ParameterInfo>& parameters() const { return parameters_; }
  // The rows of parameters() that are process values.
  std::vector<std::size_t> processValues() const;

  SensorHeader header();
  // Reads the rows `rows` of parameters() in as few requests as adjacent registers allow.
  Reading read(const std::vector<std::size_t>& rows);
  // Checks `text` for row `row` as a typed value, writes it once and reads it back.
  WriteResult write(std::size_t row, const std::string& text);
  // "Service" or "Maintenace"; the code from the settings, or `typed` where given. The result
  // text never holds the code.
  std::string enterLevel(const std::string& level, std::optional<long> typed);

  ClassDefinition::Sensor& sensor() { return own_->sensor; }

 private:
  struct Own {
    Own(const SensorTarget& target);
    ~Own();
    Modbus::Link link;
    ClassDefinition::Sensor sensor;
  };

  SensorTarget target_;
  XMLReadDD::Description description_;
  std::vector<ParameterInfo> parameters_;
  std::unique_ptr<Own> own_;
};

// A value for a person: a text in quotes (blanks show), control characters escaped.
std::string shownValue(const Modbus::RegisterValue& value);

// The parameters of `dd` in the description's order, grouped (a stable sort by catalogue group in
// the order the groups first appear), without the access-code parameters.
std::vector<ParameterInfo> parameterList(const XMLReadDD::Description& dd);

}  // namespace GUI
