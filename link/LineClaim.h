#pragma once
// Claims a serial port (Endpoint::claim) for the rest of the process with an advisory lock (flock), as other
// serial programs do, so that a second kvs-scan on the same port is told the port is busy. On
// Windows the claim is a named mutex per port, taken without opening the port (the link opens it
// later, exclusively where the driver allows).
// Without it both would run: each changes the line settings under the other and reads the
// other's answers, and both report wrong results.

#include <optional>
#include <string>

namespace Modbus::detail {

// The reason the port cannot be claimed ("Port ... is busy ..."), or no value once claimed. The
// claim lasts until the process ends or it is released; claiming the same port again succeeds.
std::optional<std::string> claimSerialPort(const std::string& port);

// Lets go of this process's claim of `port`, for a program whose sessions end before it does (the
// window, when its sensor window closes). Nothing where the port is not claimed.
void releaseSerialPort(const std::string& port);

}  // namespace Modbus::detail
