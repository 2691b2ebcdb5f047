#pragma once
// Ctrl-C handling. The core operations run on a worker thread; the main thread polls
// `interrupted()` and winds the operation down itself, so the handler only counts. A second
// Ctrl-C is a person who does not want to wait for the wind-down.

namespace Cli {

// Installs the handler of SIGINT (on Windows: Ctrl-C, Ctrl-Break and closing the console
// window) (idempotent), and makes the other signals that end the process (SIGTERM, SIGHUP, ...)
// put back a converter's latency timer first (Modbus::giveBackLowLatencyOnSignals).
void installInterruptHandler();
bool interrupted();
bool interruptedTwice();

}  // namespace Cli
