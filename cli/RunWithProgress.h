#pragma once
// Runs a core operation (a search, a backup, a review, a restore) on a worker thread while the
// main thread draws its progress on standard error and watches for Ctrl-C.
//
// An operation that can stop half-way (`stop` given: the search) is asked to stop at the first
// Ctrl-C and ends after its current step; a second Ctrl-C does not wait for that. One that cannot
// (the core's backup, review and restore loops) ends the process at the first Ctrl-C. Either way
// the process ends with exit code 130 after `interruptNote`, and the operating system releases
// the port.

#include <functional>
#include <string>

#include "cli/Progress.h"

namespace Cli {

struct Operation {
  std::function<void()> work;                      // on the worker thread
  std::function<std::string(int columns)> status;  // the progress line(s) for `columns`
  std::function<void()> stop;                      // empty: cannot stop half-way
  std::function<std::string()> interruptNote;      // said when Ctrl-C ends the process
};

enum class Ended { Done, Stopped };

// Returns once the work has ended (Stopped: after `stop` was asked for); rethrows its failure.
Ended runWithProgress(Progress& progress, const Operation& operation);

}  // namespace Cli
