/*
 * Simulates one Modbus device. hear() checks that a request is meant for it and sorts it by
 * function and length; readAnswer() or writeAnswer() builds the frame, faulted() may spoil it, and
 * move() then puts changed settings into force. The registers in image_ are stored in the byte
 * order that live_ names, so the two have to change together. A write leaves new settings in
 * moveTo_, which the same hear() call uses up. Nothing here locks, so callers have to take turns.
 */
#include "sim/Slave.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "common/Numbers.h"
#include "link/Link.h"
#include "link/WordOrder.h"
#include "sim/PtyLine.h"

namespace Sim {
namespace {

using Modbus::kMaxReadRegisters;
using Modbus::kMaxWriteRegisters;
constexpr int kReadFunction = 3;
constexpr int kWriteFunction = 16;
// Address and function (1 + 1), first register and count (2 + 2) and the CRC (2).
constexpr std::size_t kReadRequestBytes = 8;
constexpr std::size_t kWriteHeaderBytes = 9;  // address .. byte count, and the CRC

}  // namespace

void validate(const LineConfig& config) {
  if (!isSupportedBaudrate(config.baudrate)) {
    throw std::invalid_argument("unsupported baud rate " + std::to_string(config.baudrate) +
                                " (use a standard rate such as 9600, 19200 or 115200)");
  }
  if (config.parity != 'E' && config.parity != 'N' && config.parity != 'O') {
    throw std::invalid_argument("parity must be E, N or O");
  }
  if (config.converterLatency.count() < 0) {
    throw std::invalid_argument("converter latency must not be negative");
  }
}

// Stops at the first broken rule. The constructor calls this before it builds the image, so the
// methods below can rely on these ranges.
void validate(const SlaveConfig& config) {
  if (config.address < Modbus::kLowestSlaveAddress ||
      config.address > Modbus::kHighestSlaveAddress) {
    throw std::invalid_argument("slave address must be " +
                                std::to_string(Modbus::kLowestSlaveAddress) + " to " +
                                std::to_string(Modbus::kHighestSlaveAddress));
  }
  if (config.stopbits != 1 && config.stopbits != 2) {
    throw std::invalid_argument("stop bits must be 1 or 2");
  }
  if (!Modbus::isByteOrderCode(config.byteorder)) {
    throw std::invalid_argument("byte order must be 0 to 3");
  }
  if (config.identity.size() > static_cast<std::size_t>(kIdentityRegisters * 2)) {
    throw std::invalid_argument("identity must be at most 14 characters");
  }
  if (config.exceptionCode < 1 || config.exceptionCode > 255) {
    throw std::invalid_argument("exception code must be 1 to 255");
  }
  // 0 is allowed: such a device is silent from the first request on.
  if (config.vanishAfter && *config.vanishAfter < 0) {
    throw std::invalid_argument("vanish-after must not be negative");
  }
  if (config.kind != DeviceKind::Sensor && config.ddFile) {
    throw std::invalid_argument(
        "a foreign device has no device description (drop it, or make "
        "the device a sensor)");
  }
}

// Checks no bounds, so the caller makes sure that at + 1 lies within the frame. The bytes 0x01
// 0x2C give 256 + 44 = 300.
std::uint16_t word(const Frame& frame, std::size_t at) {
  return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
}

// The top bit of the function code marks an exception: 3 becomes 0x83 and 16 becomes 0x90.
Frame exceptionFrame(int slave, int function, int code) {
  Frame frame{static_cast<std::uint8_t>(slave), static_cast<std::uint8_t>(function | 0x80),
              static_cast<std::uint8_t>(code)};
  appendCrc(frame);
  return frame;
}

void record(std::deque<Request>& log, const Request& request) {
  if (log.size() >= kRecordedRequests) log.pop_front();
  log.push_back(request);
}

Slave::Slave(SlaveConfig config, char parity) : Slave(std::move(config), 19200, parity) {}

Slave::Slave(SlaveConfig config, int baudrate, char parity) : config_(std::move(config)) {
  validate(config_);
  image_ = buildDeviceImage(config_, parity);
  live_ = {config_.address, baudrate, parity, config_.stopbits, config_.byteorder};
  started_ = live_;
  if (config_.apply != ApplyMode::Never && config_.kind == DeviceKind::Sensor && config_.ddFile) {
    settings_.emplace(image_);
    // The registers show the starting settings to a reader; the second copy stays untouched for
    // revertOnRestart.
    settings_->place(image_.registers, live_);
    settings_->place(startedRegisters_, live_);
  }
}

bool Slave::covers(const std::set<std::string>& identifiers, int first, int count) const {
  for (const auto& identifier : identifiers) {
    const auto it = image_.parameters.find(identifier);
    // A name the device has no parameter for is skipped, not reported.
    if (it == image_.parameters.end()) continue;
    const auto& slot = it->second;
    // Ranges overlap when each starts before the other ends. A parameter in registers 10 and 11 is
    // hit by a write to 11 and 12 (11 < 12 and 10 < 13), but not by one that starts at 12.
    if (first < slot.address + slot.registers && slot.address < first + count) return true;
  }
  return false;
}

// One absent register makes the whole range absent. Without onlyMapped, a register outside the map
// counts as present.
bool Slave::exists(int first, int count) const {
  for (int a = first; a < first + count; ++a) {
    if (config_.missingRegisters.contains(a)) return false;
    if (image_.onlyMapped && !image_.registers.contains(a)) return false;
  }
  return true;
}

// Needs a write that starts exactly at the parameter. A value that does not decode to a whole
// number within long leaves the previous code in place.
void Slave::noteAccessCode(int first, const std::vector<std::uint16_t>& values) {
  const auto it = image_.parameters.find(kAccessCodeIdentifier);
  if (it == image_.parameters.end() || it->second.address != first) return;
  const auto code = decodeNumber(it->second.type, values, live_.byteorder);
  if (!code) return;
  if (const auto whole = Numbers::wholeValue(*code, std::numeric_limits<long>::min(),
                                             std::numeric_limits<long>::max())) {
    accessCode_ = static_cast<long>(*whole);
  }
}

int Slave::missingCode(int first, int count) const {
  for (int a = first; a < first + count; ++a)
    if (config_.missingRegisters.contains(a)) return 2;
  return config_.exceptionCode;
}

Frame Slave::readAnswer(int first, int count) const {
  const auto slave = static_cast<std::uint8_t>(live_.address);
  // The limit also keeps count * 2 within the one-byte length field: 125 registers make 250 bytes.
  if (count < 1 || count > kMaxReadRegisters) return exceptionFrame(slave, kReadFunction, 3);
  if (config_.longestRead && count > *config_.longestRead)
    return exceptionFrame(slave, kReadFunction, 3);
  if (!exists(first, count)) return exceptionFrame(slave, kReadFunction, missingCode(first, count));
  Frame frame{slave, kReadFunction, static_cast<std::uint8_t>(count * 2)};
  for (int a = first; a < first + count; ++a) {
    const auto it = image_.registers.find(a);
    const std::uint16_t value = it == image_.registers.end() ? 0 : it->second;
    frame.push_back(static_cast<std::uint8_t>(value >> 8));
    frame.push_back(static_cast<std::uint8_t>(value & 0xFF));
  }
  appendCrc(frame);
  return frame;
}

// Every refusal comes before the first change, so a refused write leaves registers, access code
// and settings as they were. hear() passes at least nine bytes, which makes request[6] readable.
Frame Slave::writeAnswer(const Frame& request, int first, int count) {
  const int slave = live_.address;
  // Byte 6 is the byte count: two registers need 4 there and 9 + 4 = 13 bytes in all.
  if (count < 1 || count > kMaxWriteRegisters || request[6] != count * 2 ||
      request.size() != kWriteHeaderBytes + request[6]) {
    return exceptionFrame(slave, kWriteFunction, 3);
  }
  if (!exists(first, count)) return exceptionFrame(slave, kWriteFunction, missingCode(first, count));
  if (covers(config_.refuseWritesTo, first, count)) return exceptionFrame(slave, kWriteFunction, 4);
  std::vector<std::uint16_t> values;
  for (int i = 0; i < count; ++i) {
    values.push_back(word(request, 7 + 2 * static_cast<std::size_t>(i)));
  }
  // An ignored write still gets the normal answer. One ignored parameter in the range holds back
  // the whole write.
  const bool kept = !covers(config_.ignoreWritesTo, first, count);
  std::optional<LiveSettings> written;
  if (settings_ && kept && settings_->coversSetting(first, count)) {
    // Read from a copy that already holds the new words, so a value that names no setting is
    // refused before image_ changes.
    RegisterMap after = image_.registers;
    for (int i = 0; i < count; ++i) after[first + i] = values[static_cast<std::size_t>(i)];
    written = settings_->read(after, live_);
    if (!written) return exceptionFrame(slave, kWriteFunction, 3);
  }
  // Runs for ignored writes too, and before any change of byte order, since the words came in the
  // present one.
  noteAccessCode(first, values);
  if (kept) {
    for (int i = 0; i < count; ++i) {
      image_.registers[first + i] = values[static_cast<std::size_t>(i)];
    }
  }
  if (written && config_.apply == ApplyMode::Immediately && *written != live_) moveTo_ = written;
  if (settings_ && settings_->coversRestart(first, count)) {
    if (config_.revertOnRestart) {
      // Back to the byte order it started with first: the restored registers are in that order.
      reorderImage(image_, live_.byteorder, started_.byteorder);
      // move() hands live_'s order and the new one to reorderImage(). They have to agree by then,
      // or the restored registers would be turned again.
      live_.byteorder = started_.byteorder;
      for (const auto& [address, value] : startedRegisters_) image_.registers[address] = value;
      moveTo_ = started_;
    } else if (config_.apply == ApplyMode::OnRestart) {
      // Takes the registers as they stand after this write, so settings written by earlier
      // requests count as well.
      moveTo_ = settings_->read(image_.registers, live_);
    }
    if (moveTo_ && *moveTo_ == live_) moveTo_.reset();
  }
  // The confirmation is the request's first six bytes, address to count, with a CRC of its own.
  Frame frame(request.begin(), request.begin() + 6);
  appendCrc(frame);
  return frame;
}

Frame Slave::faulted(Frame answer) {
  switch (config_.fault) {
    case Fault::Garbage:
      // The length stays that of the true answer, but the CRC is overwritten too. noise_ has a
      // fixed seed, so the same run of requests gives the same bytes.
      for (auto& byte : answer) byte = static_cast<std::uint8_t>(noise_());
      answer[0] = static_cast<std::uint8_t>(answer[0] == 0 ? 1 : answer[0]);
      break;
    case Fault::BadChecksum:
      answer[answer.size() - 1] ^= 0xFF;
      break;
    case Fault::OtherAddress:
      // The CRC is made anew so that only the address is wrong. Address 3 becomes 4, and 247 wraps
      // to 1.
      answer.resize(answer.size() - 2);
      answer[0] = static_cast<std::uint8_t>(config_.address % 247 + 1);
      appendCrc(answer);
      break;
    default:
      break;
  }
  return answer;
}

std::optional<Frame> Slave::hear(const Frame& request, bool lineMatches) {
  // Comes before the address test, or requests to other devices would not count towards
  // vanishAfter.
  ++heard_;
  if (request.size() < 4 || request[0] != live_.address) return std::nullopt;
  const int function = request[1];
  // A read has one fixed length. A write is held only to its least length here; writeAnswer()
  // compares the rest with the byte count.
  const bool read = function == kReadFunction && request.size() == kReadRequestBytes;
  const bool write = function == kWriteFunction && request.size() >= kWriteHeaderBytes;
  // Bytes 2 to 5 are read only where the length proves they exist; otherwise the log shows 0 for
  // both fields.
  Request seen{live_.address, function, read || write ? word(request, 2) : 0,
               read || write ? word(request, 4) : 0, false};
  const bool present = !config_.vanishAfter || heard_ <= *config_.vanishAfter;
  // Leaves before writeAnswer(), so a write that meets silence here changes nothing.
  if (!present || !lineMatches || config_.fault == Fault::Silent) {
    record(requests_, seen);
    return std::nullopt;
  }
  Frame answer;
  if (config_.fault == Fault::ExceptionAnswer) {
    answer = exceptionFrame(live_.address, function, config_.exceptionCode);
  } else if (read) {
    answer = readAnswer(seen.address, seen.count);
  } else if (write) {
    answer = writeAnswer(request, seen.address, seen.count);
  } else if (function == kReadFunction || function == kWriteFunction) {
    // The function is served but the length is wrong, hence 3 and not 1.
    answer = exceptionFrame(live_.address, function, 3);
  } else {
    answer = exceptionFrame(live_.address, function, 1);
  }
  seen.answered = true;
  record(requests_, seen);
  std::optional<Frame> sent = faulted(std::move(answer));
  move(sent);
  return sent;
}

void Slave::move(std::optional<Frame>& answer) {
  if (!moveTo_) return;
  const LiveSettings next = *moveTo_;
  moveTo_.reset();
  // A restart always answers first; a change at once answers as the sensor's mode says.
  const bool atOnce = config_.apply == ApplyMode::Immediately;
  if (atOnce && config_.movedAnswer == MovedAnswer::None) {
    answer.reset();
  } else if (atOnce && config_.movedAnswer == MovedAnswer::FromNew && answer && answer->size() > 2) {
    answer->resize(answer->size() - 2);
    (*answer)[0] = static_cast<std::uint8_t>(next.address);
    appendCrc(*answer);
  }
  // Has to run before live_ changes, as it needs the old byte order beside the new one.
  reorderImage(image_, live_.byteorder, next.byteorder);
  live_ = next;
}

// Looks straight into the image, without exists() or the device's faults; a register with no entry
// gives 0.
std::vector<std::uint16_t> Slave::registers(int address, int count) const {
  std::vector<std::uint16_t> values;
  for (int a = address; a < address + count; ++a) {
    const auto it = image_.registers.find(a);
    values.push_back(it == image_.registers.end() ? 0 : it->second);
  }
  return values;
}

// Bypasses the refuse, ignore and access-code rules, and leaves live_ alone even where a setting
// register changes.
void Slave::setRegisters(int address, const std::vector<std::uint16_t>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    image_.registers[address + static_cast<int>(i)] = values[i];
  }
}

}  // namespace Sim
