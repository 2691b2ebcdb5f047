// The serial byte line on POSIX systems, on termios directly. libserialport (0.1.1, Debian 12)
// lists the ports (Ports.cpp) but does not carry the line, for what it did when tried here:
// - sp_get_port_by_name, the only way to an sp_port, refuses a pseudo-terminal (/dev/pts/N:
//   SP_ERR_ARG "Device not found", it has no /sys/class/tty entry) and any path outside /dev
//   (a symbolic link such as the virtual sensor's --link: "Device name not recognized"), so
//   neither the virtual sensor nor a pty served by ser2net could be opened through it, and
//   sp_copy_port goes through the same lookup;
// - a port that is not there is refused there with SP_ERR_ARG before anything is opened, with no
//   errno of its own, where the open's ENOENT names the missing port;
// - sp_set_config with parity E or O leaves INPCK clear (measured on /dev/ttyS0), so input parity
//   would go unchecked on a real port and a pty's other side would see parity N (mendable
//   through the descriptor afterwards; the refusals above are not).
// Its deadline read (sp_blocking_read_next) and its open leaving DTR and RTS as they were did
// hold on /dev/ttyS0.
#include <fcntl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "link/Ports.h"
#include "link/SerialLine.h"

namespace Modbus::detail {
namespace {

speed_t speedOf(int baudrate) {
  switch (baudrate) {
    case 110: return B110;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2500000: return B2500000;
    case 3000000: return B3000000;
    case 3500000: return B3500000;
    case 4000000: return B4000000;
    default: return B0;
  }
}

SystemFailure systemFailure(int error) {
  return {error, std::strerror(error)};
}

}  // namespace

struct SerialLine::System {
  int fd = -1;
  termios old{};  // given back on close
};

SerialLine::SerialLine(std::string port) : port_(std::move(port)), system_(std::make_unique<System>()) {}

SerialLine::~SerialLine() {
  close();
}

bool SerialLine::open(const Framing& framing) {
  close();
  const speed_t speed = speedOf(framing.baudrate);
  if (speed == B0) {
    failure_ = systemFailure(EINVAL);
    failure_.framingRefused = true;
    return false;
  }
  // Non-blocking: reads wait in select(), never in read().
  const int fd =
      ::open(portDeviceName(port_).c_str(), O_RDWR | O_NOCTTY | O_NDELAY | O_EXCL | O_CLOEXEC);
  if (fd == -1) {
    failure_ = systemFailure(errno);
    return false;
  }
  ::tcgetattr(fd, &system_->old);
  // Built from nothing, so that no flag of an earlier program remains.
  termios line{};
  ::cfsetispeed(&line, speed);
  ::cfsetospeed(&line, speed);
  line.c_cflag |= (CREAD | CLOCAL | CS8);
  if (framing.stopbits == 2) line.c_cflag |= CSTOPB;
  if (framing.parity == 'E') line.c_cflag |= PARENB;
  if (framing.parity == 'O') line.c_cflag |= (PARENB | PARODD);
  // Parity checked on input for E and O; a pseudo-terminal keeps only this flag of the parity.
  if (framing.parity != 'N') line.c_iflag |= INPCK;
  line.c_cc[VMIN] = 0;
  line.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &line) == -1) {
    failure_ = systemFailure(errno);
    failure_.framingRefused = failure_.error == EINVAL;
    ::close(fd);
    return false;
  }
  system_->fd = fd;
  return true;
}

void SerialLine::close() noexcept {
  if (system_->fd == -1) return;
  ::tcsetattr(system_->fd, TCSANOW, &system_->old);
  ::close(system_->fd);
  system_->fd = -1;
}

bool SerialLine::write(const std::uint8_t* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t wrote = ::write(system_->fd, bytes + done, size - done);
    if (wrote > 0) {
      done += static_cast<std::size_t>(wrote);
      continue;
    }
    if (wrote == -1 && errno == EINTR) continue;
    if (wrote == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      fd_set writable;
      FD_ZERO(&writable);
      FD_SET(system_->fd, &writable);
      timeval second{1, 0};
      if (::select(system_->fd + 1, nullptr, &writable, nullptr, &second) > 0) continue;
      failure_ = systemFailure(errno != 0 ? errno : ETIMEDOUT);
      return false;
    }
    failure_ = systemFailure(wrote == 0 ? EIO : errno);
    return false;
  }
  return true;
}

long SerialLine::read(std::uint8_t* into, std::size_t most, LineClock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - LineClock::now());
    const long long micros = std::max<long long>(0, left.count());
    timeval wait{static_cast<time_t>(micros / 1'000'000),
                 static_cast<suseconds_t>(micros % 1'000'000)};
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(system_->fd, &readable);
    const int ready = ::select(system_->fd + 1, &readable, nullptr, nullptr, &wait);
    if (ready == -1 && errno == EINTR) continue;
    if (ready == -1) {
      failure_ = systemFailure(errno);
      return -1;
    }
    if (ready == 0) return 0;
    const ssize_t got = ::read(system_->fd, into, most);
    if (got > 0) return static_cast<long>(got);
    if (got == -1 && (errno == EINTR || errno == EAGAIN)) continue;
    // Readable with nothing to read: the device is gone (a converter unplugged).
    failure_ = systemFailure(got == 0 ? ECONNRESET : errno);
    return -1;
  }
}

bool SerialLine::discardInput() {
  if (::tcflush(system_->fd, TCIFLUSH) == 0) return true;
  failure_ = systemFailure(errno);
  return false;
}

int SerialLine::serialDescriptor() const {
  return system_->fd;
}

}  // namespace Modbus::detail
