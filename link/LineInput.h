#pragma once
// The adapter's system part: what the serial line has received and nobody read, discarded.
// One source per system (LineInputPosix.cpp, LineInputWindows.cpp).
//
// Only input goes: a request the link has written stays written. On a real line it has left the
// wire long before the next request; on a pseudo-terminal it may still wait for the other end to
// read it, and taking it back would lose a request the device would have answered.

struct _modbus;

namespace Modbus::detail {

// 0 when done, as the library's own flush answers; otherwise the port failed (errno or the
// system's last error tells why).
int discardReceived(struct _modbus* context);

}  // namespace Modbus::detail
