/*
 * Finds a converter's latency timer through the port's name and lowers it while the port is in
 * use. LowLatency first raises the driver's flag, then writes the timer attribute if that still
 * reads too high. It remembers only the changes that succeeded, and restore() undoes just those.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <system_error>

#ifdef __linux__
#include <linux/serial.h>
#endif

#include "link/ConverterLatency.h"
#include "link/TtyClass.h"

namespace Modbus {
namespace {

namespace fs = std::filesystem;

// The timer the kernel's low-latency flag stands for, and what a lowered timer is set to.
constexpr int kLowestTimerMs = 1;
constexpr int kHighestTimerMs = 255;

}  // namespace

namespace detail {

fs::path latencyTimerFile(const std::string& port, const fs::path& ttyClass) {
  std::error_code error;
  // A link is followed to its tty, so one leading to /dev/ttyUSB0 gives "ttyUSB0"; if that fails,
  // the name is used as given.
  fs::path device = fs::canonical(port, error);
  if (error) device = port;
  return ttyClass / device.filename() / "device" / "latency_timer";
}

std::optional<int> readLatencyTimer(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  // Three digits at most keep the sum below from overflowing; 256 to 999 are refused after it.
  if (!in || !std::getline(in, text) || text.empty() || text.size() > 3) return std::nullopt;
  int ms = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    ms = ms * 10 + (digit - '0');
  }
  if (ms > kHighestTimerMs) return std::nullopt;
  return ms;
}

bool writeLatencyTimer(const fs::path& file, int ms) {
  std::ofstream out(file);
  out << ms << '\n';
  out.close();
  // Reading back catches a write that reported success but left another value.
  return !out.fail() && readLatencyTimer(file) == ms;
}

std::optional<int> converterLatencyInUse(const std::string& port, const fs::path& ttyClass) {
  const fs::path file = latencyTimerFile(port, ttyClass);
  // Checked first, so a port without a timer is never opened.
  if (!readLatencyTimer(file)) return std::nullopt;
  const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd == -1) return std::nullopt;
  LowLatency lowered(ttyClass);
  lowered.request(fd, port);
  // Must be read before restore(), which puts the old timer back.
  const auto timer = readLatencyTimer(file);
  lowered.restore();
  ::close(fd);
  return timer;
}

}  // namespace detail

std::optional<int> converterLatencyMs(const std::string& port) {
  return detail::readLatencyTimer(detail::latencyTimerFile(port, detail::kTtyClassFolder));
}

std::optional<int> converterLatencyInUse(const std::string& port) {
  return detail::converterLatencyInUse(port, detail::kTtyClassFolder);
}

std::string lowerLatencyAdvice(const std::string& port) {
  const fs::path file = detail::latencyTimerFile(port, detail::kTtyClassFolder);
  return "lower it with: echo 1 | sudo tee " + file.string() +
         " (or a udev rule that does so when the converter is plugged in)";
}

void LowLatency::request(int fd, const std::string& port) noexcept {
  // Gives back an earlier port first, as its saved state is overwritten below.
  restore();
#ifdef __linux__
  serial_struct serial{};
  // A flag that is already set leaves fd_ at -1, so restore() won't clear it.
  if (fd >= 0 && ::ioctl(fd, TIOCGSERIAL, &serial) == 0 &&
      (serial.flags & ASYNC_LOW_LATENCY) == 0) {
    serial.flags |= ASYNC_LOW_LATENCY;
    if (::ioctl(fd, TIOCSSERIAL, &serial) == 0) fd_ = fd;
  }
#else
  (void)fd;
#endif
  try {
    const fs::path file = detail::latencyTimerFile(port, ttyClass_);
    const auto timer = detail::readLatencyTimer(file);
    // Where the flag alone brought the timer to 1, nothing is written or remembered.
    if (timer && *timer > kLowestTimerMs && detail::writeLatencyTimer(file, kLowestTimerMs)) {
      timerFile_ = file;
      oldTimer_ = *timer;
    }
  } catch (const std::exception&) {
    // A name the file system cannot take: there is no timer to lower.
  }
}

void LowLatency::restore() noexcept {
#ifdef __linux__
  if (fd_ >= 0) {
    // The settings are read afresh, so only this flag changes.
    serial_struct serial{};
    if (::ioctl(fd_, TIOCGSERIAL, &serial) == 0) {
      serial.flags &= ~ASYNC_LOW_LATENCY;
      (void)::ioctl(fd_, TIOCSSERIAL, &serial);
    }
  }
#endif
  fd_ = -1;
  if (!timerFile_.empty()) {
    try {
      (void)detail::writeLatencyTimer(timerFile_, oldTimer_);
    } catch (const std::exception&) {
      // An unplugged converter: nothing left to give back.
    }
    timerFile_.clear();
  }
}

}  // namespace Modbus
