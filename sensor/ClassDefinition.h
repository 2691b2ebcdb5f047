#pragma once
// The `Sensor` record: one sensor's link settings, identity text, chosen device description and
// detection identifiers, the scan counter and stop flag shared with the window, the error notes,
// and the process-wide backup list; with the operations on a sensor's parameters.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "link/RegisterValue.h"
#include "sensor/Guarded.h"

namespace ClassDefinition {

using Modbus::ByteOrderValue;
using Modbus::RegisterValue;
using Modbus::StopBitsValue;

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

class Sensor {
 public:
  Sensor(const std::string& DDLocation, const std::string& Comport, int Address);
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
  void ConfigMB(int Address, int Baudrate, const std::string& Parity,
                const StopBitsValue& StopBits, const ByteOrderValue& ByteOrder, double MBTimeout);
  // Releases the port of the link settings as they stand, then writes "Sensor disconnected".
  void Disconnect();
  // Family probe ("RTA" / "NPX" into Device) and serial-number read.
  void Connect();
  void CreateBackup();
  void ReviewSensorValues(bool UseWriteLevel = false);
  void LoadBackup();
  void SetToService();
  void SetToMaintenance();
  // Parameter access by identifier through the record's device description.
  RegisterValue ReadMB(const std::string& ZandelName);
  void WriteMB(const std::string& ZandelName, const RegisterValue& ModbusData);
};

}  // namespace ClassDefinition
