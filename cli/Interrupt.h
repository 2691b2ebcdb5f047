#pragma once
// Ctrl-C handling. The core operations run on a worker thread; the main thread polls
// `interrupted()` and winds the operation down itself, so the handler only sets a flag.

namespace Cli {

// Installs the SIGINT handler (idempotent).
void installInterruptHandler();
bool interrupted();

}  // namespace Cli
