#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>

#include "common/SystemText.h"
#include "link/Socket.h"

namespace Modbus::detail {
namespace {

SystemFailure socketFailure(int error) {
  return {error, SystemText::errorText(error)};
}

// Winsock is started once for the process and stays.
bool started() {
  static const bool ok = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ok;
}

int millisecondsUntil(LineClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline -
                                                                          LineClock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<long long>((left.count() + 999) / 1000, 24 * 3600 * 1000));
}

int waitFor(SOCKET socket, short events, LineClock::time_point deadline) {
  WSAPOLLFD watched{socket, events, 0};
  return ::WSAPoll(&watched, 1, millisecondsUntil(deadline));
}

}  // namespace

std::optional<SocketHandle> connectTcp(const std::string& host, int port, double seconds,
                                       SystemFailure& failure, double& took) {
  if (!started()) {
    failure = socketFailure(::WSAGetLastError());
    return std::nullopt;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    failure = {::WSAGetLastError(), "host not found"};
    return std::nullopt;
  }
  const auto start = LineClock::now();
  const auto deadline = start + std::chrono::duration_cast<LineClock::duration>(
                                    std::chrono::duration<double>(seconds));
  failure = socketFailure(WSAECONNREFUSED);
  for (addrinfo* address = found; address != nullptr; address = address->ai_next) {
    const SOCKET s = ::socket(address->ai_family, address->ai_socktype, address->ai_protocol);
    if (s == INVALID_SOCKET) {
      failure = socketFailure(::WSAGetLastError());
      continue;
    }
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    int error = 0;
    if (::connect(s, address->ai_addr, static_cast<int>(address->ai_addrlen)) == SOCKET_ERROR) {
      error = ::WSAGetLastError();
      if (error == WSAEWOULDBLOCK) {
        const int ready = waitFor(s, POLLWRNORM, deadline);
        int size = sizeof error;
        if (ready == 1) {
          ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
        } else {
          error = ready == 0 ? WSAETIMEDOUT : ::WSAGetLastError();
        }
      }
    }
    if (error != 0) {
      failure = socketFailure(error);
      ::closesocket(s);
      continue;
    }
    const BOOL on = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
    took = std::chrono::duration<double>(LineClock::now() - start).count();
    ::freeaddrinfo(found);
    return static_cast<SocketHandle>(s);
  }
  ::freeaddrinfo(found);
  return std::nullopt;
}

void closeSocket(SocketHandle socket) noexcept {
  ::closesocket(static_cast<SOCKET>(socket));
}

bool sendAll(SocketHandle socket, const std::uint8_t* bytes, std::size_t size,
             SystemFailure& failure) {
  const auto s = static_cast<SOCKET>(socket);
  const auto deadline = LineClock::now() + std::chrono::seconds(2);
  std::size_t done = 0;
  while (done < size) {
    const int sent = ::send(s, reinterpret_cast<const char*>(bytes + done),
                            static_cast<int>(size - done), 0);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    const int error = ::WSAGetLastError();
    if (error == WSAEWOULDBLOCK && waitFor(s, POLLWRNORM, deadline) == 1) continue;
    failure = socketFailure(error);
    return false;
  }
  return true;
}

long receiveSome(SocketHandle socket, std::uint8_t* into, std::size_t most,
                 LineClock::time_point deadline, SystemFailure& failure) {
  const auto s = static_cast<SOCKET>(socket);
  for (;;) {
    const int ready = waitFor(s, POLLRDNORM, deadline);
    if (ready == SOCKET_ERROR) {
      failure = socketFailure(::WSAGetLastError());
      return -1;
    }
    if (ready == 0) return 0;
    const int got = ::recv(s, reinterpret_cast<char*>(into), static_cast<int>(most), 0);
    if (got > 0) return got;
    if (got == 0) {
      failure = {WSAECONNRESET, "the server closed the connection"};
      return -1;
    }
    const int error = ::WSAGetLastError();
    if (error == WSAEWOULDBLOCK) continue;
    failure = socketFailure(error);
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

std::optional<double> smoothedRoundTrip(SocketHandle) {
  return std::nullopt;
}

}  // namespace Modbus::detail
