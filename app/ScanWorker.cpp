/*
 * Runs a job on its own thread and tracks its end through a flag under a mutex: start clears it,
 * the thread sets it however the job ends, running and waitFor read it.
 */
#include "app/ScanWorker.h"

#include <stdexcept>

#include "common/DiagnosticOutput.h"

namespace GUI {

ScanWorker::~ScanWorker() {
  join();
}

void ScanWorker::start(std::function<void()> job) {
  if (running()) throw std::logic_error("a scan worker is still running");
  // An ended job's thread is still joinable, and assigning over it would end the program.
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard guard(state_->lock);
    // Cleared before the thread starts, so that a quick job's end is not overwritten.
    state_->done = false;
  }
  thread_ = std::thread([state = state_, job = std::move(job)] {
    try {
      job();
    } catch (const std::exception& error) {
      // The search reports through the record; anything escaping it must not end the program.
      Diagnostics::writeLine(std::string("Scan ended by an error: ") + error.what());
    } catch (...) {
      Diagnostics::writeLine("Scan ended by an error");
    }
    std::lock_guard guard(state->lock);
    state->done = true;
    state->ended.notify_all();
  });
}

bool ScanWorker::running() const {
  std::lock_guard guard(state_->lock);
  return !state_->done;
}

bool ScanWorker::waitFor(std::chrono::milliseconds limit) const {
  std::unique_lock guard(state_->lock);
  return state_->ended.wait_for(guard, limit, [this] { return state_->done; });
}

void ScanWorker::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace GUI
