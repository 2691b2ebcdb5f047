/*
 * Creates the pseudo-terminal pair and keeps both ends open for as long as the object lives. The
 * line settings are read and changed through the master, where Linux reports the termios of the
 * slave side, so state() sees what the scanner configured and markLine() can prepare the next
 * change. A link is marked by a lock on one byte of the slave, at an offset computed from the
 * symlink itself. linkOfRunningSensor() computes the same offset and asks the kernel whether that
 * byte is locked.
 */
#include "sim/PtyLine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>

namespace Sim {
namespace {

// Searched in both directions, so a rate missing here is refused by isSupportedBaudrate() and
// reads back as 0 from baudFromSpeed().
constexpr std::array<std::pair<speed_t, int>, 19> kSpeeds{{{B50, 50},
                                                           {B75, 75},
                                                           {B110, 110},
                                                           {B134, 134},
                                                           {B150, 150},
                                                           {B200, 200},
                                                           {B300, 300},
                                                           {B600, 600},
                                                           {B1200, 1200},
                                                           {B1800, 1800},
                                                           {B2400, 2400},
                                                           {B4800, 4800},
                                                           {B9600, 9600},
                                                           {B19200, 19200},
                                                           {B38400, 38400},
                                                           {B57600, 57600},
                                                           {B115200, 115200},
                                                           {B230400, 230400},
                                                           {B460800, 460800}}};

// Reads errno when it is called, so cleanup that may overwrite errno has to save and restore it
// first.
[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The byte of the slave side whose lock marks `link` as made by the pty's sensor.
std::optional<flock> linkMark(const std::string& link, short type) {
  struct stat info {};
  // lstat() describes the symlink, not the pty behind it; a link made anew under the same name can
  // thus get another byte.
  if (::lstat(link.c_str(), &info) == -1 || !S_ISLNK(info.st_mode)) return std::nullopt;
  constexpr std::uint64_t kOffsets = std::uint64_t{1} << 62;
  // Device 1 and inode 5 give 1000003 ^ 5 = 1000006, the byte to lock. The modulo keeps the offset
  // below 2^62, within a signed 64-bit off_t.
  const std::uint64_t key = (static_cast<std::uint64_t>(info.st_dev) * 1'000'003U) ^
                            static_cast<std::uint64_t>(info.st_ino);
  // Zeroed because open-file-description locks require l_pid to be 0.
  flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(key % kOffsets);
  lock.l_len = 1;
  return lock;
}

// Unix98 pty slaves have the major numbers 136 to 143.
bool isPtySlave(const struct stat& info) {
  return S_ISCHR(info.st_mode) && major(info.st_rdev) >= 136 && major(info.st_rdev) <= 143;
}

}  // namespace

int baudFromSpeed(unsigned speed) {
  for (const auto& [code, rate] : kSpeeds) {
    if (code == speed) return rate;
  }
  return 0;
}

bool isSupportedBaudrate(int baudrate) {
  for (const auto& entry : kSpeeds) {
    if (entry.second == baudrate) return true;
  }
  return false;
}

PtyLine::PtyLine() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ == -1) fail("posix_openpt");
  std::array<char, 128> name{};
  if (::grantpt(master_) == -1 || ::unlockpt(master_) == -1 ||
      ::ptsname_r(master_, name.data(), name.size()) != 0) {
    const int error = errno;
    ::close(master_);
    errno = error;
    fail("pty setup");
  }
  path_ = name.data();
  // O_NOCTTY keeps the pty from becoming the controlling terminal of the sensor's process.
  slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ == -1) {
    const int error = errno;
    ::close(master_);
    errno = error;
    fail("open pty slave");
  }
  const int flags = ::fcntl(master_, F_GETFL);
  if (flags == -1 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) == -1) {
    const int error = errno;
    ::close(slave_);
    ::close(master_);
    errno = error;
    fail("pty setup");
  }
  termios line{};
  ::tcgetattr(slave_, &line);
  ::cfmakeraw(&line);
  // The line starts out marked as markLine() leaves it, so the first scanner's configuration is a
  // change too.
  line.c_iflag |= IMAXBEL;
  ::tcsetattr(slave_, TCSANOW, &line);
}

PtyLine::~PtyLine() {
  if (slave_ != -1) ::close(slave_);
  if (master_ != -1) ::close(master_);
}

LineState PtyLine::state() const {
  termios line{};
  LineState state;
  if (::tcgetattr(master_, &line) == -1) return state;
  state.baudrate = baudFromSpeed(::cfgetospeed(&line));
  state.stopbits = (line.c_cflag & CSTOPB) != 0 ? 2 : 1;
  // The kernel clears PARENB on a pty; INPCK is what the scanner's parity setting leaves behind,
  // and PARODD what a serial server (one that sets no INPCK) leaves of odd parity.
  if ((line.c_iflag & INPCK) == 0 && (line.c_cflag & (PARENB | PARODD)) == 0) {
    state.parity = 'N';
  } else {
    // INPCK without PARODD gives 'E'; PARODD gives 'O' with or without INPCK.
    state.parity = (line.c_cflag & PARODD) != 0 ? 'O' : 'E';
  }
  return state;
}

void PtyLine::markLine() const {
  termios line{};
  if (::tcgetattr(master_, &line) == -1) return;
  if ((line.c_iflag & IMAXBEL) != 0) return;
  line.c_iflag |= IMAXBEL;
  ::tcsetattr(master_, TCSANOW, &line);
}

void PtyLine::markLink(const std::string& link) const {
  if (auto lock = linkMark(link, F_WRLCK)) {
    // The lock belongs to slave_'s open file description, so closing another descriptor of the
    // same pty, as linkOfRunningSensor() does, leaves it in place. A write lock needs a descriptor
    // open for writing.
    if (::fcntl(slave_, F_OFD_SETLK, &*lock) == -1) fail("mark the link");
  }
}

void PtyLine::unmarkLink(const std::string& link) const {
  // The offset comes from the link, so this must run before the link is removed; afterwards
  // nothing is unlocked.
  if (auto lock = linkMark(link, F_UNLCK)) ::fcntl(slave_, F_OFD_SETLK, &*lock);
}

bool linkOfRunningSensor(const std::string& link) {
  auto lock = linkMark(link, F_WRLCK);
  struct stat info {};
  // stat() follows the link here, and the device type is checked before anything is opened.
  if (!lock || ::stat(link.c_str(), &info) == -1 || !isPtySlave(info)) return false;
  const int fd = ::open(link.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd == -1) return false;
  // F_OFD_GETLK takes no lock: it sets l_type to F_UNLCK when the byte is free and otherwise
  // describes the holder. The fresh open() makes a lock held by this same process show up as well.
  const bool held = ::fcntl(fd, F_OFD_GETLK, &*lock) == 0 && lock->l_type != F_UNLCK;
  ::close(fd);
  return held;
}

}  // namespace Sim
