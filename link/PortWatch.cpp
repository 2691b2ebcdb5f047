#include "link/PortWatch.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "link/Modbus.h"
#include "link/TtyClass.h"

#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace Modbus {

PortWatch::PortWatch() : PortWatch(Places{detail::kDeviceFolder, detail::kTtyClassFolder}) {}

#ifdef __linux__

namespace {

// Nodes coming, going or renamed in the folder, and the end of the watch itself.
constexpr std::uint32_t kWatchedEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kWatchEnded = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

}  // namespace

PortWatch::PortWatch(Places places) : places_(std::move(places)) {
  descriptor_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (descriptor_ == -1) return;
  if (::inotify_add_watch(descriptor_, places_.devices.c_str(), kWatchedEvents) == -1)
    stopWatching();
}

PortWatch::~PortWatch() {
  stopWatching();
}

void PortWatch::stopWatching() noexcept {
  if (descriptor_ != -1) ::close(descriptor_);
  descriptor_ = -1;
}

std::vector<std::string> PortWatch::walk() const {
  return detail::ttyClassPortNames(places_.ttyClass, places_.devices);
}

// Reads every event waiting, without blocking. True when something happened in the folder, when
// events were dropped, or when the watch has ended.
bool PortWatch::changed() {
  alignas(inotify_event) char buffer[4096];
  bool any = false;
  for (;;) {
    const ssize_t length = ::read(descriptor_, buffer, sizeof buffer);
    if (length == -1 && errno == EINTR) continue;
    if (length == -1 && errno == EAGAIN) return any;
    if (length <= 0) {
      stopWatching();
      return true;
    }
    for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
      inotify_event event;
      std::memcpy(&event, buffer + offset, sizeof event);
      if (event.mask & kWatchEnded) {
        stopWatching();
        return true;
      }
      any = true;
      offset += static_cast<ssize_t>(sizeof event + event.len);
    }
  }
}

std::vector<std::string> PortWatch::ports() {
  if (!watching()) return walk();
  // Events first, then the walk: a change during the walk is still waiting for the next call.
  if (changed() || stale_) {
    ports_ = walk();
    stale_ = false;
  }
  return ports_;
}

#else

// No watch: every call is the platform's own enumeration.
PortWatch::PortWatch(Places places) : places_(std::move(places)) {}
PortWatch::~PortWatch() = default;
std::vector<std::string> PortWatch::ports() {
  return Modbus::getComport();
}

#endif

std::vector<std::string> getComport(PortWatch& watch) {
  return watch.ports();
}

}  // namespace Modbus
