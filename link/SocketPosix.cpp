#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "link/Socket.h"

namespace Modbus::detail {
namespace {

SystemFailure systemFailure(int error) {
  return {error, std::strerror(error)};
}

int millisecondsUntil(LineClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline -
                                                                          LineClock::now());
  if (left.count() <= 0) return 0;
  // Rounded up: poll() must not return before the deadline.
  return static_cast<int>(std::min<long long>((left.count() + 999) / 1000, 24 * 3600 * 1000));
}

// Waits for `events` on `fd` until `deadline`: 1 ready, 0 not by then, -1 failed.
int waitFor(int fd, short events, LineClock::time_point deadline) {
  for (;;) {
    pollfd watched{fd, events, 0};
    const int ready = ::poll(&watched, 1, millisecondsUntil(deadline));
    if (ready == -1 && errno == EINTR) continue;
    return ready;
  }
}

}  // namespace

std::optional<SocketHandle> connectTcp(const std::string& host, int port, double seconds,
                                       SystemFailure& failure, double& took) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int looked = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (looked != 0) {
    failure = {ENOENT, std::string("host not found (") + ::gai_strerror(looked) + ")"};
    return std::nullopt;
  }
  const auto start = LineClock::now();
  const auto deadline = start + std::chrono::duration_cast<LineClock::duration>(
                                    std::chrono::duration<double>(seconds));
  failure = systemFailure(ECONNREFUSED);
  for (addrinfo* address = found; address != nullptr; address = address->ai_next) {
    const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                            address->ai_protocol);
    if (fd == -1) {
      failure = systemFailure(errno);
      continue;
    }
    int error = 0;
    if (::connect(fd, address->ai_addr, address->ai_addrlen) == -1) {
      error = errno;
      if (error == EINPROGRESS) {
        const int ready = waitFor(fd, POLLOUT, deadline);
        socklen_t size = sizeof error;
        if (ready == 1) {
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
        } else {
          error = ready == 0 ? ETIMEDOUT : errno;
        }
      }
    }
    if (error != 0) {
      failure = systemFailure(error);
      if (error == ETIMEDOUT) failure.text = "no connection within " + std::to_string(int(seconds * 1000)) + " ms";
      ::close(fd);
      continue;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    took = std::chrono::duration<double>(LineClock::now() - start).count();
    ::freeaddrinfo(found);
    return fd;
  }
  ::freeaddrinfo(found);
  return std::nullopt;
}

void closeSocket(SocketHandle socket) noexcept {
  ::close(static_cast<int>(socket));
}

bool sendAll(SocketHandle socket, const std::uint8_t* bytes, std::size_t size,
             SystemFailure& failure) {
  const int fd = static_cast<int>(socket);
  const auto deadline = LineClock::now() + std::chrono::seconds(2);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t sent = ::send(fd, bytes + done, size - done, MSG_NOSIGNAL);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent == -1 && errno == EINTR) continue;
    if (sent == -1 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (waitFor(fd, POLLOUT, deadline) == 1) continue;
      failure = {ETIMEDOUT, "the server takes no more bytes"};
      return false;
    }
    failure = systemFailure(errno);
    return false;
  }
  return true;
}

long receiveSome(SocketHandle socket, std::uint8_t* into, std::size_t most,
                 LineClock::time_point deadline, SystemFailure& failure) {
  const int fd = static_cast<int>(socket);
  for (;;) {
    const int ready = waitFor(fd, POLLIN, deadline);
    if (ready == -1) {
      failure = systemFailure(errno);
      return -1;
    }
    if (ready == 0) return 0;
    const ssize_t got = ::recv(fd, into, most, 0);
    if (got > 0) return static_cast<long>(got);
    if (got == -1 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got == 0) {
      failure = {ECONNRESET, "the server closed the connection"};
    } else {
      failure = systemFailure(errno);
    }
    return -1;
  }
}

bool discardReceived(SocketHandle socket, SystemFailure& failure) {
  std::uint8_t dropped[512];
  for (;;) {
    const long got = receiveSome(socket, dropped, sizeof dropped, LineClock::now(), failure);
    if (got <= 0) return got == 0;
  }
}

std::optional<double> smoothedRoundTrip(SocketHandle socket) {
#ifdef TCP_INFO
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
      info.tcpi_rtt > 0)
    return info.tcpi_rtt / 1e6;
#else
  (void)socket;
#endif
  return std::nullopt;
}

}  // namespace Modbus::detail
