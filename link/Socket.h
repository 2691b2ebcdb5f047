#pragma once
// The system part of the network lines: a TCP connection to a server. One source per system
// (SocketPosix.cpp, SocketWindows.cpp) behind this header.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "link/ByteLine.h"

namespace Modbus::detail {

using SocketHandle = std::intptr_t;

// Connects to `host`:`port` within `seconds`, with TCP_NODELAY (every request leaves at once)
// and keep-alive; `took` gets the seconds the connection took (one round trip and a little).
// Nothing on failure, with `failure` telling why in words that name the cause.
std::optional<SocketHandle> connectTcp(const std::string& host, int port, double seconds,
                                       SystemFailure& failure, double& took);
void closeSocket(SocketHandle socket) noexcept;
// All of `size` bytes; false on failure.
bool sendAll(SocketHandle socket, const std::uint8_t* bytes, std::size_t size,
             SystemFailure& failure);
// What has arrived, up to `most`, waiting until `deadline` for the first byte: the count, 0 when
// nothing came by then, -1 on failure (the server closing the connection is one).
long receiveSome(SocketHandle socket, std::uint8_t* into, std::size_t most,
                 LineClock::time_point deadline, SystemFailure& failure);
// Drops what has arrived and was not read; false on failure.
bool discardReceived(SocketHandle socket, SystemFailure& failure);
// The system's smoothed round trip of the connection in seconds, where it keeps one.
std::optional<double> smoothedRoundTrip(SocketHandle socket);

}  // namespace Modbus::detail
