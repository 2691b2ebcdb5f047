#pragma once
// One device at one slave address of a virtual line: its registers, its faults and the
// requests addressed to it.
//
// - Every request with a valid checksum reaches every device on the line (and counts towards
//   `vanishAfter`); a device answers only those addressed to it, and only when the scanner's
//   baud rate and parity are the line's.
// - Function 3 reads and 16 writes are served; other function codes get exception 1. A read of
//   more than 125 (or `longestRead`) or a write of more than 123 registers, or a write whose
//   byte count does not match, gets exception 3. A sensor reads 0 from registers its description does not name; a
//   foreign device answers `exceptionCode` for registers it does not have.
// - Writes are kept and read back as written, except where `ignoreWritesTo` names the parameter.
//   A write to the access-code parameter is recorded (never printed) and kept like any other.
// - A sensor with an ApplyMode other than Never moves: its setting parameters hold the settings
//   it answers at, and a write to them (a value that names a setting; else exception 3) changes
//   those settings after the answer, or on the answer to a restart write (see SensorSettings).
//   Its registers keep what was written. Devices keep the name (Responder::slave) of the address
//   they started at.

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <random>
#include <vector>

#include "sim/Config.h"
#include "sim/DeviceImage.h"
#include "sim/RtuFrame.h"
#include "sim/SensorSettings.h"

namespace Sim {

class Slave {
 public:
  // Throws std::invalid_argument for settings no device has, std::runtime_error for a
  // description that cannot be read.
  Slave(SlaveConfig config, char parity);
  // A device on a line at `baudrate` and `parity`: the settings it starts at.
  Slave(SlaveConfig config, int baudrate, char parity);

  const SlaveConfig& config() const { return config_; }
  // The settings it answers at now.
  const LiveSettings& settings() const { return live_; }

  // Hears one request with a valid checksum; `lineMatches` tells whether the scanner's baud rate
  // and parity are the line's. Returns the answer, or nothing when the device stays silent.
  // A request addressed to this device is recorded either way.
  std::optional<Frame> hear(const Frame& request, bool lineMatches);
  // How long the answer just heard waits before it goes out (the device's delay, one per answer).
  std::chrono::milliseconds nextDelay() { return config_.answerDelay.next(); }

  const std::deque<Request>& requests() const { return requests_; }
  void clearRequests() { requests_.clear(); }
  std::vector<std::uint16_t> registers(int address, int count) const;
  void setRegisters(int address, const std::vector<std::uint16_t>& values);
  // The last value written to the access-code parameter (never printed anywhere).
  std::optional<long> lastAccessCode() const { return accessCode_; }

 private:
  // True where a parameter named in `identifiers` lies in the registers first..first+count-1.
  bool covers(const std::set<std::string>& identifiers, int first, int count) const;
  bool exists(int first, int count) const;
  // The exception for registers that do not exist: 2 for a missing register, else the device's.
  int missingCode(int first, int count) const;
  void noteAccessCode(int first, const std::vector<std::uint16_t>& values);
  Frame readAnswer(int first, int count) const;
  Frame writeAnswer(const Frame& request, int first, int count);
  Frame faulted(Frame answer);
  // After an answer: the settings a write has just changed take effect.
  void move(std::optional<Frame>& answer);

  SlaveConfig config_;
  DeviceImage image_;
  std::deque<Request> requests_;
  std::optional<long> accessCode_;
  long heard_ = 0;
  LiveSettings live_;
  LiveSettings started_;
  RegisterMap startedRegisters_;           // the setting registers as the sensor started
  std::optional<SensorSettings> settings_;  // a sensor that moves
  std::optional<LiveSettings> moveTo_;      // settings that take effect after this answer
  std::mt19937 noise_{12345};
};

// Checks one device's settings; the message names the setting and what it may be.
void validate(const SlaveConfig& config);
// Checks the line's settings.
void validate(const LineConfig& config);

// Request fields as sent: big-endian 16-bit words.
std::uint16_t word(const Frame& frame, std::size_t at);
Frame exceptionFrame(int slave, int function, int code);

// Appends `request` to `log`, dropping the oldest beyond kRecordedRequests.
void record(std::deque<Request>& log, const Request& request);

}  // namespace Sim
