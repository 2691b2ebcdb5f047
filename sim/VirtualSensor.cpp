// Choices of the virtual sensor:
// - Requests are taken by their expected length (function 3: 8 bytes, 16: 9 + byte count);
//   other function codes get exception 1. A frame with a wrong checksum is dropped unrecorded,
//   as a real slave does; a partial frame is dropped after 20 ms of silence.
// - It answers only when the scanner's baud rate, parity and slave address match its own; stop
//   bits are not checked, since a UART receives either.
// - Writes are kept and read back as written. A write to the access-code parameter is recorded
//   (never printed) and also kept like any other register.
// - After `vanishAfter` requests it stays silent for good but keeps the pty, so the port can
//   still be opened, as with a converter whose sensor lost power.

#include "sim/VirtualSensor.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "sim/DeviceImage.h"
#include "sim/PtyLine.h"
#include "sim/RtuFrame.h"

namespace Sim {
namespace {

constexpr int kMaxReadRegisters = 125;
constexpr int kMaxWriteRegisters = 123;
constexpr int kPartialFrameSilenceMs = 20;

void validate(const Config& config) {
  if (config.address < 1 || config.address > 247) {
    throw std::invalid_argument("slave address must be 1 to 247");
  }
  if (!isSupportedBaudrate(config.baudrate)) throw std::invalid_argument("unsupported baud rate");
  if (config.parity != 'E' && config.parity != 'N' && config.parity != 'O') {
    throw std::invalid_argument("parity must be E, N or O");
  }
  if (config.stopbits != 1 && config.stopbits != 2) {
    throw std::invalid_argument("stop bits must be 1 or 2");
  }
  if (config.byteorder < 0 || config.byteorder > 3) {
    throw std::invalid_argument("byte order must be 0 to 3");
  }
}

Frame exceptionFrame(int slave, int function, int code) {
  Frame frame{static_cast<std::uint8_t>(slave), static_cast<std::uint8_t>(function | 0x80),
              static_cast<std::uint8_t>(code)};
  appendCrc(frame);
  return frame;
}

std::uint16_t word(const Frame& frame, std::size_t at) {
  return static_cast<std::uint16_t>(frame[at] << 8 | frame[at + 1]);
}

void writeAll(int fd, const Frame& frame) {
  std::size_t done = 0;
  while (done < frame.size()) {
    const ssize_t n = ::write(fd, frame.data() + done, frame.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == -1 && errno != EINTR && errno != EAGAIN) {
      return;
    }
  }
}

}  // namespace

struct VirtualSensor::Impl {
  Config config;
  std::unique_ptr<PtyLine> line;
  std::thread server;
  int wake[2] = {-1, -1};
  bool linked = false;

  mutable std::mutex mutex;  // guards everything below
  DeviceImage image;
  std::vector<Request> requests;
  std::optional<long> accessCode;
  long seen = 0;
  std::mt19937 noise{12345};

  explicit Impl(Config c) : config(std::move(c)) {
    validate(config);
    image = buildDeviceImage(config);
  }

  bool ignored(int first, int count) const {
    for (const auto& identifier : config.ignoreWritesTo) {
      const auto it = image.parameters.find(identifier);
      if (it == image.parameters.end()) continue;
      const auto& slot = it->second;
      if (first < slot.address + slot.registers && slot.address < first + count) return true;
    }
    return false;
  }

  void noteAccessCode(int first, const std::vector<std::uint16_t>& values) {
    const auto it = image.parameters.find(kAccessCodeIdentifier);
    if (it == image.parameters.end() || it->second.address != first) return;
    if (const auto code = decodeNumber(it->second.type, values, config.byteorder)) {
      accessCode = static_cast<long>(*code);
    }
  }

  Frame readAnswer(int slave, int first, int count) const {
    if (count < 1 || count > kMaxReadRegisters) return exceptionFrame(slave, 3, 3);
    Frame frame{static_cast<std::uint8_t>(slave), 3, static_cast<std::uint8_t>(count * 2)};
    for (int a = first; a < first + count; ++a) {
      const auto it = image.registers.find(a);
      const std::uint16_t value = it == image.registers.end() ? 0 : it->second;
      frame.push_back(static_cast<std::uint8_t>(value >> 8));
      frame.push_back(static_cast<std::uint8_t>(value & 0xFF));
    }
    appendCrc(frame);
    return frame;
  }

  Frame writeAnswer(const Frame& request, int slave, int first, int count) {
    if (count < 1 || count > kMaxWriteRegisters || request[6] != count * 2) {
      return exceptionFrame(slave, 16, 3);
    }
    std::vector<std::uint16_t> values;
    for (int i = 0; i < count; ++i)
      values.push_back(word(request, 7 + 2 * static_cast<std::size_t>(i)));
    noteAccessCode(first, values);
    if (!ignored(first, count)) {
      for (int i = 0; i < count; ++i)
        image.registers[first + i] = values[static_cast<std::size_t>(i)];
    }
    Frame frame(request.begin(), request.begin() + 6);
    appendCrc(frame);
    return frame;
  }

  Frame faulted(Frame answer) {
    switch (config.fault) {
      case Fault::Garbage:
        for (auto& byte : answer) byte = static_cast<std::uint8_t>(noise());
        answer[0] = static_cast<std::uint8_t>(answer[0] == 0 ? 1 : answer[0]);
        break;
      case Fault::BadChecksum:
        answer[answer.size() - 1] ^= 0xFF;
        break;
      case Fault::OtherAddress:
        answer.resize(answer.size() - 2);
        answer[0] = static_cast<std::uint8_t>(config.address % 247 + 1);
        appendCrc(answer);
        break;
      default:
        break;
    }
    return answer;
  }

  // The answer to one request, or nothing; records the request either way.
  std::optional<Frame> handle(const Frame& request) {
    const int slave = request[0];
    const int function = request[1];
    const bool known = function == 3 || function == 16;
    Request seenRequest{slave, function, known ? word(request, 2) : 0, known ? word(request, 4) : 0,
                        false};
    const LineState state = line->state();
    line->markLine();

    std::lock_guard lock(mutex);
    ++seen;
    const bool present = !config.vanishAfter || seen <= *config.vanishAfter;
    const bool matches = state.baudrate == config.baudrate && state.parity == config.parity &&
                         slave == config.address;
    if (!present || !matches || config.fault == Fault::Silent) {
      requests.push_back(seenRequest);
      return std::nullopt;
    }
    Frame answer;
    if (config.fault == Fault::ExceptionAnswer) {
      answer = exceptionFrame(slave, function, config.exceptionCode);
    } else if (function == 3) {
      answer = readAnswer(slave, seenRequest.address, seenRequest.count);
    } else if (function == 16) {
      answer = writeAnswer(request, slave, seenRequest.address, seenRequest.count);
    } else {
      answer = exceptionFrame(slave, function, 1);
    }
    seenRequest.answered = true;
    requests.push_back(seenRequest);
    return faulted(std::move(answer));
  }

  void answer(const Frame& frame, std::chrono::steady_clock::time_point arrival) {
    auto due = arrival + config.answerDelay;
    if (config.wireTime) {
      const double seconds =
          wireSeconds(frame.size(), config.baudrate, config.parity, config.stopbits);
      due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(seconds));
    }
    std::this_thread::sleep_until(due);
    writeAll(line->fd(), frame);
  }

  void takeFrames(std::vector<std::uint8_t>& buffer) {
    while (true) {
      const std::size_t length = expectedRequestLength(buffer);
      if (length == 0 || buffer.size() < length) return;
      const Frame request(buffer.begin(), buffer.begin() + static_cast<long>(length));
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(length));
      if (!hasValidCrc(request)) continue;
      const auto arrival = std::chrono::steady_clock::now();
      if (const auto reply = handle(request)) answer(*reply, arrival);
    }
  }

  void serve() {
    std::vector<std::uint8_t> buffer;
    std::array<std::uint8_t, 512> chunk{};
    while (true) {
      pollfd fds[2] = {{line->fd(), POLLIN, 0}, {wake[0], POLLIN, 0}};
      const int ready = ::poll(fds, 2, buffer.empty() ? -1 : kPartialFrameSilenceMs);
      if (ready == -1 && errno == EINTR) continue;
      if (ready == -1 || (fds[1].revents & POLLIN) != 0) return;
      if (ready == 0) {
        buffer.clear();
        continue;
      }
      if ((fds[0].revents & POLLIN) == 0) continue;
      const ssize_t n = ::read(line->fd(), chunk.data(), chunk.size());
      if (n <= 0) continue;
      buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + n);
      takeFrames(buffer);
    }
  }

  void makeLink() {
    if (config.linkPath.empty()) return;
    namespace fs = std::filesystem;
    const fs::path link(config.linkPath);
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(link, error))) fs::remove(link, error);
    fs::create_symlink(line->devicePath(), link);  // throws, never replaces a regular file
    linked = true;
  }

  void removeLink() noexcept {
    if (!linked) return;
    std::error_code error;
    std::filesystem::remove(config.linkPath, error);
    linked = false;
  }

  void start() {
    if (server.joinable()) return;
    if (!line) line = std::make_unique<PtyLine>();
    if (::pipe2(wake, O_CLOEXEC) == -1) {
      throw std::system_error(errno, std::generic_category(), "pipe");
    }
    makeLink();
    server = std::thread([this] { serve(); });
  }

  void stop() noexcept {
    if (server.joinable()) {
      const char byte = 1;
      (void)!::write(wake[1], &byte, 1);
      server.join();
    }
    for (int& fd : wake) {
      if (fd != -1) ::close(fd);
      fd = -1;
    }
    removeLink();
  }
};

VirtualSensor::VirtualSensor(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {}

VirtualSensor::~VirtualSensor() {
  impl_->stop();
}

void VirtualSensor::start() {
  impl_->start();
}

void VirtualSensor::stop() {
  impl_->stop();
}

const std::string& VirtualSensor::devicePath() const {
  static const std::string none;
  return impl_->line ? impl_->line->devicePath() : none;
}

std::vector<Request> VirtualSensor::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

void VirtualSensor::clearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

std::vector<std::uint16_t> VirtualSensor::registers(int address, int count) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::uint16_t> values;
  for (int a = address; a < address + count; ++a) {
    const auto it = impl_->image.registers.find(a);
    values.push_back(it == impl_->image.registers.end() ? 0 : it->second);
  }
  return values;
}

void VirtualSensor::setRegisters(int address, const std::vector<std::uint16_t>& values) {
  std::lock_guard lock(impl_->mutex);
  for (std::size_t i = 0; i < values.size(); ++i) {
    impl_->image.registers[address + static_cast<int>(i)] = values[i];
  }
}

std::optional<long> VirtualSensor::lastAccessCode() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accessCode;
}

}  // namespace Sim
