#pragma once
// Runs one core operation on a thread of its own, so that the main thread stays free to draw
// progress and to notice Ctrl-C. A failure of the operation is kept and rethrown by `join`.

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <thread>

namespace Cli {

class Worker {
 public:
  explicit Worker(std::function<void()> work);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  bool done() const { return done_.load(std::memory_order_acquire); }
  // Waits until the work is done or `timeout` has passed; true when done.
  bool waitFor(std::chrono::milliseconds timeout) const;
  // Waits for the end and rethrows the operation's failure, if any.
  void join();

 private:
  std::atomic<bool> done_{false};
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace Cli
