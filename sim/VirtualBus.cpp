// Choices of the pty server:
// - A partial request is dropped after 20 ms of silence.
// - Bytes are written when the wire delivers them (see Wire); a scanner that does not read loses
//   them, as on a wire: the line never blocks the server. The line is read while answers are
//   under way; what a request sent meanwhile meets is the wire's to decide.
// - The link is a symlink made atomically (a new name renamed over the old). A link made by a
//   virtual sensor that is still running is refused; a stale one (its sensor is gone, even if its
//   pty number now belongs to something else) is replaced; anything else of that name is left
//   alone and refused. The link is removed at the end only while it still names this line.

#include "sim/VirtualBus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/Text.h"
#include "sim/PtyLine.h"
#include "sim/Responder.h"
#include "sim/Wire.h"

namespace Sim {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPartialFrameSilenceMs = 20;
constexpr std::size_t kReadChunk = 512;
constexpr auto kFolderLockWait = std::chrono::seconds(2);
constexpr auto kFolderLockRetry = std::chrono::milliseconds(10);
constexpr const char* kPtyFolder = "/dev/pts/";

// Serialises link changes in one folder between sensors, so that two started at once cannot
// both find a name free and take it from each other.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& folder) {
    fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ == -1) {
      throw std::runtime_error("Cannot use the folder " + Text::escapeControl(folder.string()) +
                               " for the link: " + std::generic_category().message(errno));
    }
    const auto end = Clock::now() + kFolderLockWait;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || Clock::now() > end) {
        ::close(fd_);
        throw std::runtime_error("Cannot lock the folder " + Text::escapeControl(folder.string()) +
                                 " to make the link; another program holds it, try again");
      }
      std::this_thread::sleep_for(kFolderLockRetry);
    }
  }
  ~FolderLock() { ::close(fd_); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

void makeLink(const std::string& link, const PtyLine& pty) {
  const std::string& device = pty.devicePath();
  const fs::path path(link);
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  FolderLock lock(folder);
  struct stat info {};
  if (::lstat(link.c_str(), &info) == 0) {
    if (!S_ISLNK(info.st_mode)) {
      throw std::runtime_error(Text::escapeControl(link) +
                               " exists and is not a link; choose another link name (--link)");
    }
    std::error_code error;
    const std::string target = fs::read_symlink(path, error).string();
    if (error || !target.starts_with(kPtyFolder)) {
      throw std::runtime_error(Text::escapeControl(link) + " is a link to " + Text::escapeControl(target) +
                               ", not to a virtual sensor's line; remove it or choose another "
                               "link name (--link)");
    }
    if (linkOfRunningSensor(link)) {
      throw std::runtime_error(Text::escapeControl(link) + " names " + Text::escapeControl(target) +
                               ", the line of a virtual sensor that is still running; stop that "
                               "sensor or choose another link name (--link)");
    }
  } else if (errno != ENOENT) {
    throw std::system_error(errno, std::generic_category(), "Cannot use the link " + Text::escapeControl(link));
  }
  const fs::path fresh =
      folder / ("." + path.filename().string() + ".kvs-sim-" + std::to_string(::getpid()));
  ::unlink(fresh.c_str());
  if (::symlink(device.c_str(), fresh.c_str()) != 0) {
    throw std::system_error(errno, std::generic_category(), "Cannot make the link " + Text::escapeControl(link));
  }
  if (::rename(fresh.c_str(), link.c_str()) != 0) {
    const int error = errno;
    ::unlink(fresh.c_str());
    throw std::system_error(error, std::generic_category(), "Cannot make the link " + Text::escapeControl(link));
  }
  pty.markLink(link);
}

// Removes the link while it is still the one this sensor made.
void removeLink(const std::string& link, const PtyLine& pty) noexcept {
  const fs::path path(link);
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const auto remove = [&] {
    std::error_code error;
    if (fs::read_symlink(path, error) != pty.devicePath() || error) return;
    pty.unmarkLink(link);
    fs::remove(path, error);
  };
  try {
    FolderLock lock(folder);
    remove();
  } catch (const std::exception&) {
    remove();
  }
}

}  // namespace

struct VirtualBus::Impl {
  std::unique_ptr<PtyLine> pty;
  std::thread server;
  int wake[2] = {-1, -1};
  bool linked = false;

  mutable std::mutex mutex;  // guards the responder's devices (its line settings never change)
  Responder responder;
  Wire wire{responder};

  explicit Impl(const BusConfig& config) : responder(config) {}

  const std::string& linkPath() const { return responder.line().linkPath; }

  Slave& slaveAt(int address) {
    Slave* slave = responder.slave(address);
    if (slave == nullptr) {
      throw std::out_of_range("no device at address " + std::to_string(address) + " on this line");
    }
    return *slave;
  }

  // Serves until asked to stop: reads what the scanner sends whenever it comes (a half-duplex
  // line must see a request that meets an answer) and hands each byte on when the wire delivers it.
  void serve() {
    std::array<std::uint8_t, kReadChunk> chunk{};
    const auto origin = Clock::now();
    const auto clock = [origin] {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - origin);
    };
    const auto silence = std::chrono::milliseconds(kPartialFrameSilenceMs);
    std::chrono::nanoseconds lastHeard{0};
    // When the line is to be marked (PtyLine::markLine). Marking reads the scanner's settings and
    // writes them back with the mark, so a configuration the scanner makes in between would be
    // lost: the line is marked while the scanner waits for an answer about to come, or once it
    // has been quiet a while, never in the midst of a burst of requests that nobody answers.
    std::optional<std::chrono::nanoseconds> markAt;
    while (true) {
      std::optional<std::chrono::nanoseconds> wakeAt;
      {
        std::lock_guard lock(mutex);
        wakeAt = wire.nextDelivery();
        if (responder.pendingBytes() != 0) {
          wakeAt = std::min(wakeAt.value_or(lastHeard + silence), lastHeard + silence);
        }
        if (markAt) wakeAt = std::min(wakeAt.value_or(*markAt), *markAt);
      }
      timespec timeout{};
      if (wakeAt) {
        const auto left = std::max(*wakeAt - clock(), std::chrono::nanoseconds{0});
        timeout = {static_cast<time_t>(left.count() / 1'000'000'000),
                   static_cast<long>(left.count() % 1'000'000'000)};
      }
      pollfd fds[2] = {{pty->fd(), POLLIN, 0}, {wake[0], POLLIN, 0}};
      const int ready = ::ppoll(fds, 2, wakeAt ? &timeout : nullptr, nullptr);
      if (ready == -1 && errno != EINTR) return;
      if (ready > 0 && ((fds[1].revents & POLLIN) != 0 || (fds[0].revents & POLLNVAL) != 0)) {
        return;
      }
      if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
        const ssize_t n = ::read(pty->fd(), chunk.data(), chunk.size());
        if (n > 0) {
          const auto arrival = clock();
          const LineState state = pty->state();
          bool answering = false;
          {
            std::lock_guard lock(mutex);
            // Only the devices' answers count: the echo comes back for every request.
            const long before = wire.answersSent();
            wire.receive(chunk.data(), static_cast<std::size_t>(n), state, arrival);
            answering = wire.answersSent() > before;
            lastHeard = arrival;
          }
          markAt = answering ? arrival : arrival + silence;
        }
      }
      if (markAt && clock() >= *markAt) {
        pty->markLine();
        markAt.reset();
      }
      Frame due;
      {
        std::lock_guard lock(mutex);
        const auto now = clock();
        if (responder.pendingBytes() != 0 && now - lastHeard >= silence) responder.silence();
        due = wire.take(now);
      }
      deliver(due);
    }
  }

  // Writes bytes to the scanner; a scanner that does not take them loses them, as on a wire.
  void deliver(const Frame& bytes) const {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::write(pty->fd(), bytes.data() + sent, bytes.size() - sent);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n == -1 && errno == EINTR) {
        continue;
      } else {
        return;
      }
    }
  }

  void start() {
    if (server.joinable()) return;
    if (!pty) pty = std::make_unique<PtyLine>();
    if (wake[0] == -1 && ::pipe2(wake, O_CLOEXEC) == -1) {
      throw std::system_error(errno, std::generic_category(), "pipe");
    }
    if (!linkPath().empty() && !linked) {
      makeLink(linkPath(), *pty);
      linked = true;
    }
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
    if (linked) removeLink(linkPath(), *pty);
    linked = false;
  }
};

VirtualBus::VirtualBus(BusConfig config) : impl_(std::make_unique<Impl>(config)) {}

VirtualBus::~VirtualBus() {
  impl_->stop();
}

void VirtualBus::start() {
  impl_->start();
}

void VirtualBus::stop() {
  impl_->stop();
}

const std::string& VirtualBus::devicePath() const {
  static const std::string none;
  return impl_->pty ? impl_->pty->devicePath() : none;
}

std::vector<Request> VirtualBus::requests() const {
  std::lock_guard lock(impl_->mutex);
  const auto& all = impl_->responder.requests();
  return {all.begin(), all.end()};
}

std::vector<Request> VirtualBus::requests(int slave) const {
  std::lock_guard lock(impl_->mutex);
  const auto& seen = impl_->slaveAt(slave).requests();
  return {seen.begin(), seen.end()};
}

void VirtualBus::clearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->responder.clearRequests();
}

std::vector<std::uint16_t> VirtualBus::registers(int slave, int address, int count) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->slaveAt(slave).registers(address, count);
}

void VirtualBus::setRegisters(int slave, int address, const std::vector<std::uint16_t>& values) {
  std::lock_guard lock(impl_->mutex);
  impl_->slaveAt(slave).setRegisters(address, values);
}

std::optional<long> VirtualBus::lastAccessCode(int slave) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->slaveAt(slave).lastAccessCode();
}

std::vector<int> VirtualBus::addresses() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->responder.addresses();
}

}  // namespace Sim
