#pragma once
// The `Sensor` record: one sensor's link settings, identity text, chosen device description and
// detection identifiers, the scan counter and stop flag shared with the window, the error notes,
// and the process-wide backup list; with the operations on a sensor's parameters.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/DiagnosticOutput.h"
#include "link/Link.h"
#include "link/RegisterValue.h"
#include "sensor/Guarded.h"

namespace ClassDefinition {

using Modbus::ByteOrderValue;
using Modbus::RegisterValue;
using Modbus::StopBitsValue;

// A parameter that cannot be transferred (no identifier, address or count in the description), or
// a write-level list shorter than the identifier list. `lineCause`: the line's failure of a read
// that failed on the line and then found no parameter of that name.
class ParameterError : public std::runtime_error {
 public:
  explicit ParameterError(const std::string& what,
                          std::optional<Modbus::LinkError> lineCause = std::nullopt)
      : std::runtime_error(what), lineCause_(std::move(lineCause)) {}
  const std::optional<Modbus::LinkError>& lineCause() const { return lineCause_; }

 private:
  std::optional<Modbus::LinkError> lineCause_;
};

// Progress of backup, review and restore, for front ends that show it: the positions of the
// identifier list handled so far and the total (a restore counts both of its passes). Called on
// the operation's thread before each position and once at the end.
using ParameterProgress = std::function<void(std::size_t done, std::size_t total)>;

// The backup list: one for the whole process, shared by every record, only ever appended to.
class BackupList {
 public:
  void append(RegisterValue value);
  std::size_t size() const;
  RegisterValue at(std::size_t index) const;  // throws std::out_of_range past the end
  std::vector<RegisterValue> snapshot() const;

 private:
  mutable std::mutex lock_;
  std::vector<RegisterValue> values_;
};

// What Connect found: the family and, when the sensor answered, the serial number as read.
struct ConnectResult {
  std::string family;                            // "RTA" or "NPX"
  std::optional<RegisterValue> serialNumber;     // no value: not read
  std::optional<Modbus::LinkError> lineFailure;  // why not, where the line failed
};

// What a change of access level came to. The code itself is in none of it.
struct AccessLevelResult {
  enum class Outcome {
    Reached,
    Refused,      // the sensor answered the write with an exception (a wrong code?)
    LineFailed,   // no answer, a garbled one, the port
    NoParameter,  // the description has no access-code parameter
    NotWritable,  // the description's parameter cannot be written (type, address, count)
  };
  Outcome outcome = Outcome::Reached;
  std::optional<Modbus::LinkError> lineFailure;  // Refused and LineFailed
};

// The lines the operations write, for front ends that write them beside their own output.
namespace Lines {
inline constexpr const char* kCreatingBackup = "Creating a Backup of the sensor, please wait";
inline constexpr const char* kBackupCreated = "Backup successfully created";
inline constexpr const char* kBackupFailed = "Backup failed";
inline constexpr const char* kReviewHeading = "Changed parameter in reference to the Backup:";
inline constexpr const char* kBackupLoaded = "Loaded Backup to sensor";
// "Value from ID changed from: OLD to: NEW", values in Modbus::toText form.
std::string changedValue(const std::string& identifier, const RegisterValue& from,
                         const RegisterValue& to);
// "Sensor connected: SERIAL" or "Error - sensor not connected".
std::string connected(const ConnectResult& result);
// The success line, or the failure lines, of a change to "Service" or "Maintenace".
std::vector<std::string> accessLevel(const std::string& level, const AccessLevelResult& result);
}  // namespace Lines

// Which link a record's operations reach the sensor through, chosen when the record is made: the
// process-wide settings and current description file, or a link object of the record's own.
// Operations ask it and never ask which one it is.
class LinkSeam {
 public:
  virtual ~LinkSeam() = default;
  virtual Modbus::Link& link() = 0;
  virtual void apply(const Modbus::LinkSettings& settings) = 0;
  // Process-wide: the current description file; own: nothing (each use opens the file).
  virtual void selectDescription(const std::string& path) = 0;
  virtual void release() = 0;
};

class Sensor {
 public:
  // A record on the process-wide link settings, which its operations set before every use (the
  // window's record).
  Sensor(const std::string& DDLocation, const std::string& Comport, int Address);
  // A record on a link of its own, which must outlive it: its operations touch no process-wide
  // setting, so records on links of their own work on several threads at once.
  Sensor(const std::string& DDLocation, const std::string& Comport, int Address, Modbus::Link& own);
  ~Sensor();
  Sensor(const Sensor&) = delete;
  Sensor& operator=(const Sensor&) = delete;

 private:
  mutable std::mutex fieldLock_;  // the one lock of the text and list fields

 public:
  // Fields in declaration order. Numbers are plain (written by one thread at a time); texts and
  // marker-capable values are Guarded; Counter and StopSearch are atomic (release when raising
  // StopSearch, acquire when reading it).
  int Baudrate = 19200;
  Guarded<std::string> Parity{fieldLock_, "E"};
  Guarded<StopBitsValue> StopBits{fieldLock_, 1};
  Guarded<ByteOrderValue> ByteOrder{fieldLock_, 3};
  double MBTimeout = 0.3;
  Guarded<std::string> Device{fieldLock_, "unknown"};
  static BackupList StartingValue;
  Guarded<std::string> DDLocationSerialNumber{fieldLock_, "unknown"};
  Guarded<std::string> DDLoactionFloat0{fieldLock_, "unknown"};
  Guarded<std::string> DDLocationStopBits{fieldLock_, "unknown"};
  Guarded<std::string> DDLocationParityANDStopBits{fieldLock_, "unknown"};
  double Float0Min = 0.12;
  double Float0Max = 0.14;
  std::atomic<int> Counter{0};
  std::atomic<int> StopSearch{0};
  Guarded<std::string> Exceptionmessage{fieldLock_, ""};
  Guarded<std::string> DDLocation;
  Guarded<std::string> Comport;
  int Address;

  // Stores the six values, then makes them (with Comport) the link settings. Cannot fail.
  void ConfigMB(int Address, int Baudrate, const std::string& Parity, const StopBitsValue& StopBits,
                const ByteOrderValue& ByteOrder, double MBTimeout);
  // Releases the port of the link settings as they stand, then writes "Sensor disconnected".
  void Disconnect();
  // Family probe ("RTA" / "NPX" into Device) and serial-number read; reports in one line, the
  // value in Modbus::toText form. Fails only when the NPX lookups fail (unreadable description).
  void Connect();
  // Appends one value per identifier of the description to StartingValue; "Backup failed" on
  // any failure, keeping the values read so far.
  void CreateBackup();
  // Lists parameters whose value differs from the backup (values in Modbus::toText form).
  // Fails to the caller at a missing backup entry or a failed read, after the lines so far. An
  // identifier entry without value names no parameter, so its read fails there.
  void ReviewSensorValues(bool UseWriteLevel = false);
  // Two passes writing back every writable parameter that differs from the backup.
  void LoadBackup();
  // The level's code from the settings into MB_CFG_ENTERACCESSCODE. Throws (before anything is
  // sent) when no code is configured or its settings file is readable by other users; the code
  // never appears in any output or message.
  void SetToService();
  void SetToMaintenance();
  // Parameter access by identifier through the record's device description (a ReadMB key may
  // also be a parameter's Name). Failures: ParameterError (unknown parameter, address or count
  // not a whole number), XMLReadDD::DDError, Modbus::LinkError; only the last attempt's reaches
  // the caller.
  RegisterValue ReadMB(const std::string& ZandelName);
  void WriteMB(const std::string& ZandelName, const RegisterValue& ModbusData);

  // ---- results as values, for front ends that show their own messages ----------------------
  // Connect without its lines.
  ConnectResult connectSensor();
  // The change of access level to "Service" or "Maintenace" without its lines. Throws (before
  // anything is sent) when no code is configured for the level.
  AccessLevelResult enterAccessLevel(const std::string& level);
  // The same with a code a person typed (it goes to the sensor and nowhere else).
  AccessLevelResult enterAccessCode(long code);

  // ---- the link ----------------------------------------------------------------------------
  // The link the operations use, with the settings they last applied: the record's own link, or
  // the process-wide default link with the process-wide settings.
  Modbus::Link& link() const;
  // The record's link settings as one value.
  Modbus::LinkSettings linkSettings() const;
  // Makes the record's link settings those of its link.
  void applyLinkSettings() const;
  // Makes `path` the record's description (on the process-wide link also the current
  // description file).
  void useDescription(const std::string& path);
  // The record's description file made the one its operations read (on the process-wide link
  // the current description file; a record on its own link opens its file at each use).
  void selectDescription() const;

  // Where the operations on this record (and the search, matching and detection) write their
  // lines; by default the process-wide diagnostic output.
  void setOutput(Diagnostics::LineSink sink) { output_ = std::move(sink); }
  void writeLine(std::string_view line) const;

  // Progress of backup, review and restore on this record; an empty function shows none.
  void setProgress(ParameterProgress observer) { progress_ = std::move(observer); }
  void reportProgress(std::size_t done, std::size_t total) const {
    if (progress_) progress_(done, total);
  }

 private:
  std::unique_ptr<LinkSeam> seam_;
  Diagnostics::LineSink output_;
  ParameterProgress progress_;
};

}  // namespace ClassDefinition
