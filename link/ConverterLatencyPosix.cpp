#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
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

// ---- what this process changed, where an ending process can still reach it --------------------
//
// Each LowLatency that changes a port lists the change in one of these entries, in plain
// memory that a signal handler may read: the open port (for its flag), the timer's file name and
// the old timer as text, written back with system calls alone.

enum EntryState : int { kFree, kChanging, kChanged, kGivingBack };

struct Change {
  std::atomic<int> state{kFree};
  int fd = -1;  // the port whose flag is raised; -1: none
  std::atomic<bool> flagRaised{false};
  std::atomic<bool> timerLowered{false};
  char timerFile[512] = {};  // the timer's attribute
  char oldTimer[8] = {};     // its old value, "16\n"
};

// More ports than one process searches at once.
constexpr int kChanges = 64;
Change gChanges[kChanges];
std::atomic<bool> gEnding{false};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "read in signal handlers");

void lowerFlag(int fd) noexcept {
#ifdef __linux__
  serial_struct serial{};
  if (::ioctl(fd, TIOCGSERIAL, &serial) == 0) {
    serial.flags &= ~ASYNC_LOW_LATENCY;
    (void)::ioctl(fd, TIOCSSERIAL, &serial);
  }
#else
  (void)fd;
#endif
}

// Gives back what `change` records; system calls only. Giving back twice does no harm.
void undo(const Change& change) noexcept {
  const int savedErrno = errno;
  if (change.flagRaised) lowerFlag(change.fd);
  if (change.timerLowered) {
    const int file = ::open(change.timerFile, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (file != -1) {
      (void)::write(file, change.oldTimer, std::strlen(change.oldTimer));
      ::close(file);
    }
  }
  errno = savedErrno;
}

// The signals whose default ends the process, and a program can catch.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,
                                  SIGALRM, SIGUSR1, SIGUSR2, SIGABRT};

extern "C" void onEndingSignal(int signal) {
  giveBackLowLatency();
  // The handler was reset to the default on entry: once this returns, the signal raised again
  // ends the process as it would have without this handler.
  (void)::raise(signal);
}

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
  restore();
  if (gEnding.load()) return;
  Change* change = nullptr;
  for (Change& entry : gChanges) {
    int free = kFree;
    if (entry.state.compare_exchange_strong(free, kChanging)) {
      change = &entry;
      break;
    }
  }
  if (change == nullptr) return;  // a change that could not be given back at the end is not made
  changed_ = int(change - gChanges);
  change->fd = fd;
  change->timerFile[0] = '\0';
#ifdef __linux__
  serial_struct serial{};
  if (fd >= 0 && ::ioctl(fd, TIOCGSERIAL, &serial) == 0 &&
      (serial.flags & ASYNC_LOW_LATENCY) == 0) {
    serial.flags |= ASYNC_LOW_LATENCY;
    if (::ioctl(fd, TIOCSSERIAL, &serial) == 0) change->flagRaised = true;
  }
#endif
  try {
    const std::string file = detail::latencyTimerFile(port, ttyClass_).string();
    const auto timer = detail::readLatencyTimer(file);
    if (timer && *timer > kLowestTimerMs && file.size() < sizeof change->timerFile) {
      std::memcpy(change->timerFile, file.c_str(), file.size() + 1);
      std::snprintf(change->oldTimer, sizeof change->oldTimer, "%d\n", *timer);
      // Listed before the write: an end that comes during it gives the old timer back.
      change->timerLowered = true;
      if (!detail::writeLatencyTimer(file, kLowestTimerMs)) {
        undo(*change);
        change->timerLowered = false;
      }
    }
  } catch (const std::exception&) {
    // A name the file system cannot take: there is no timer to lower.
  }
  // The process began to end while this was changing: nobody else gives it back.
  if (gEnding.load()) undo(*change);
  change->state = kChanged;
}

void LowLatency::restore() noexcept {
  if (changed_ < 0) return;
  Change& change = gChanges[changed_];
  changed_ = -1;
  int listed = kChanged;
  // Given back already when the process is ending (giveBackLowLatency took it).
  if (!change.state.compare_exchange_strong(listed, kGivingBack)) return;
  undo(change);
  change.flagRaised = false;
  change.timerLowered = false;
  change.state = kFree;
}

void giveBackLowLatency() noexcept {
  gEnding = true;
  for (Change& change : gChanges) {
    // A request or restore under way on another thread ends in a moment (a few system calls);
    // one interrupted on this very thread never does, and is given back as far as it got.
    const auto busy = [&change] {
      const int state = change.state.load();
      return state == kChanging || state == kGivingBack;
    };
    for (int wait = 0; wait < 200 && busy(); ++wait) {
      const timespec pause{0, 1'000'000};
      ::nanosleep(&pause, nullptr);
    }
    if (change.state.load() != kFree) undo(change);
  }
}

void giveBackLowLatencyOnSignals() noexcept {
  for (const int signal : kEndingSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    (void)::sigaction(signal, &action, nullptr);
  }
}

}  // namespace Modbus
