#pragma once
// The background thread of one scan. It runs one job and reports when the job has ended, so that
// the window writes the record again only after the worker has let go of it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace GUI {

class ScanWorker {
 public:
  ScanWorker() = default;
  ScanWorker(const ScanWorker&) = delete;
  ScanWorker& operator=(const ScanWorker&) = delete;
  // Waits for a job still running: its owner raises the record's stop flag first.
  ~ScanWorker();

  // Starts `job` on a new thread; the previous job must have ended (running() is false).
  void start(std::function<void()> job);
  bool running() const;
  // Waits at most `limit` for the job to end; true when it has ended.
  bool waitFor(std::chrono::milliseconds limit) const;
  void join();

 private:
  struct Done {
    mutable std::mutex lock;
    std::condition_variable ended;
    bool done = true;
  };
  std::shared_ptr<Done> state_ = std::make_shared<Done>();
  std::thread thread_;
};

}  // namespace GUI
