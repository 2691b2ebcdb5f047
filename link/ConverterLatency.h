#pragma once
// The latency timer of USB serial converters. The converter's chip holds the bytes it received
// until its timer fires (16 ms on the common chips unless told otherwise) and only then hands them
// to the computer, so every answer arrives up to that much late. A search with response time-outs
// of 17 to 40 ms then misses answers that did come.
//
// One header, one source per system: ConverterLatencyPosix.cpp reads and lowers the timer through
// the kernel (sysfs and the serial driver's low-latency flag); ConverterLatencyWindows.cpp reads
// the converter driver's LatencyTimer from the device's parameters, which only the device
// manager (or an administrator) can change.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "link/TtyClass.h"

namespace Modbus {

// A latency timer above this many milliseconds makes answers late for the search.
inline constexpr int kQuickLatencyMs = 4;

// The latency timer of the converter behind `port`, in milliseconds, where the system reports
// one; nothing for ports without one (built-in UARTs, pseudo-terminals, other drivers).
std::optional<int> converterLatencyMs(const std::string& port);

// The latency timer `port` has while this program uses it: what the system reports after the
// driver was asked for low latency (the port is opened for a moment and given back as it was).
// Nothing where the system reports no timer or the port cannot be opened.
std::optional<int> converterLatencyInUse(const std::string& port);

// A sentence telling how to lower the latency timer of `port` on this system.
std::string lowerLatencyAdvice(const std::string& port);

// Asks the driver of an open port for low latency and gives the port its old setting back when
// it is released. A driver that refuses leaves the port as it is; nothing here fails.
//
// The timer is the converter's, not the process's: it stays as set after the process ends. So
// every lowered timer is also listed where an ending process reaches it (a signal handler, a
// sudden std::_Exit), and giveBackLowLatency() puts them all back.
class LowLatency {
 public:
  // `ttyClass`: where the kernel shows its tty class (POSIX systems).
  explicit LowLatency(std::filesystem::path ttyClass = detail::kTtyClassFolder)
      : ttyClass_(std::move(ttyClass)) {}
  LowLatency(const LowLatency&) = delete;
  LowLatency& operator=(const LowLatency&) = delete;

  // `fd`: the open port's file descriptor (unused on Windows); `port`: the name it was opened by.
  void request(int fd, const std::string& port) noexcept;
  // Call before the port is closed (the flag is given back through it). Does nothing when
  // nothing was changed, or when giveBackLowLatency() gave it back already.
  void restore() noexcept;

 private:
  std::filesystem::path ttyClass_;
  int changed_ = -1;  // where what was changed is listed for giveBackLowLatency(); -1: nothing
};

// For a process about to end without unwinding its threads (std::_Exit while a worker still uses
// the port, a signal that ends it): gives back every flag and timer that a LowLatency of this
// process changed and has not restored, and lowers nothing from then on. Safe in a signal
// handler (system calls only); waits a moment for a request under way on another thread.
void giveBackLowLatency() noexcept;

// Makes the signals that end a process (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM,
// SIGUSR1, SIGUSR2, SIGABRT) call giveBackLowLatency() first and then end it as they would have.
// A signal that the process already handles or ignores (nohup's SIGHUP) is left as it is, and a
// handler installed later (a front end's Ctrl-C) takes its place: such a handler calls
// giveBackLowLatency() itself before it ends the process. Nothing to do on Windows, where the
// timer is never changed.
void giveBackLowLatencyOnSignals() noexcept;

namespace detail {

// POSIX systems only.
// The kernel's latency timer attribute of the tty behind `port` (symbolic links followed):
// "<ttyClass>/<name>/device/latency_timer". Whether it exists is not checked.
std::filesystem::path latencyTimerFile(const std::string& port,
                                       const std::filesystem::path& ttyClass);
// The timer in a latency_timer attribute: a whole number of milliseconds, 0 to 255.
std::optional<int> readLatencyTimer(const std::filesystem::path& file);
// Writes `ms` into the attribute; false when the system refuses.
bool writeLatencyTimer(const std::filesystem::path& file, int ms);
// converterLatencyInUse with the tty class at `ttyClass`.
std::optional<int> converterLatencyInUse(const std::string& port,
                                         const std::filesystem::path& ttyClass);

}  // namespace detail

}  // namespace Modbus
