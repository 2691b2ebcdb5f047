#pragma once
// Exit codes of kvs-scan, the same for every command.

namespace Cli {

inline constexpr int kExitOk = 0;             // success / sensor found
inline constexpr int kExitFailed = 1;         // not found, or the operation failed
inline constexpr int kExitUsage = 2;          // bad command line
inline constexpr int kExitPort = 3;           // the serial port cannot be opened
inline constexpr int kExitInterrupted = 130;  // Ctrl-C

}  // namespace Cli
