/*
 * Runs the work on a thread that starts in the constructor, and hands its end over through done_
 * and its exception through failure_.
 */
#include "cli/Worker.h"

namespace Cli {

Worker::Worker(std::function<void()> work)
    : thread_([this, work = std::move(work)] {
        try {
          work();
        } catch (...) {
          // An exception leaving the thread's function would terminate the process.
          failure_ = std::current_exception();
        }
        // Set last, so whoever sees done() true also sees failure_ complete.
        done_.store(true, std::memory_order_release);
      }) {}

Worker::~Worker() {
  // Without a prior join(), the failure is dropped here.
  if (thread_.joinable()) thread_.join();
}

bool Worker::waitFor(std::chrono::milliseconds timeout) const {
  // Polling keeps this simple; the callers redraw progress at the same pace anyway.
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

void Worker::join() {
  if (thread_.joinable()) thread_.join();
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace Cli
