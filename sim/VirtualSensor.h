#pragma once
// A virtual sensor: a Modbus RTU slave on a pseudo-terminal. It answers only when the master's
// line settings (speed, parity) and the slave address match its own, as a real sensor does.
// Used in-process by the tests and as the program kvs-sensor-sim for demos and benchmarks.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Sim {

enum class Fault {
  None,
  Silent,           // never answers
  Garbage,          // answers with random bytes
  BadChecksum,      // a well-formed answer with a wrong CRC
  OtherAddress,     // a well-formed answer from another slave address
  ExceptionAnswer,  // exception code `exceptionCode`
};

struct Config {
  int address = 1;
  int baudrate = 19200;
  char parity = 'E';     // 'E', 'N', 'O'
  int stopbits = 1;      // 1 or 2 (served by the stop-bit parameters; not checked on the line)
  int byteorder = 0;     // order of 32-bit values, codes 0..3 as the link's
  std::string identity;  // 14 characters at register 101; empty: chosen from the family
  std::optional<std::string> ddFile;  // register map from this device description
  Fault fault = Fault::None;
  int exceptionCode = 2;
  std::chrono::milliseconds answerDelay{0};
  bool wireTime = false;            // delay each answer by its transmission time at the baud rate
  std::optional<long> vanishAfter;  // stop answering for good after this many requests
  std::set<std::string> ignoreWritesTo;  // identifiers whose writes do not take effect
  std::string linkPath;                  // if set: a symlink to the pty's device path
};

// One request as the sensor saw it (also those it did not answer).
struct Request {
  int slave;
  int function;
  int address;
  int count;
  bool answered;
};

class VirtualSensor {
 public:
  explicit VirtualSensor(Config config);
  ~VirtualSensor();  // stops serving, closes the pty, removes the link
  VirtualSensor(const VirtualSensor&) = delete;
  VirtualSensor& operator=(const VirtualSensor&) = delete;

  void start();  // opens the pty and serves on a thread of its own
  void stop();
  const std::string& devicePath() const;  // e.g. /dev/pts/7

  std::vector<Request> requests() const;  // in arrival order
  void clearRequests();
  // Register contents, for checks after writes.
  std::vector<std::uint16_t> registers(int address, int count) const;
  void setRegisters(int address, const std::vector<std::uint16_t>& values);
  // The last value written to the access-code parameter (never printed anywhere).
  std::optional<long> lastAccessCode() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Sim
