#pragma once
// The thread that talks to one sensor for the sensor window. The line (and with it the port) is
// made on this thread, used only by it and released by it; the window hands it jobs and gets
// values back. Jobs run one at a time in the order given.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/SensorLine.h"

namespace GUI {

class SensorWorker {
 public:
  using Job = std::function<void(SensorLine&)>;
  using Opened = std::function<void(SensorLine* line, const std::string& failure)>;

  // Starts the thread, which opens the line on `target` and then calls `opened` with the line, or
  // with nullptr and the cause (on the worker thread).
  SensorWorker(SensorTarget target, Opened opened);
  // Raises the cancel flag, drops the jobs not started, waits for the one under way and releases
  // the port.
  ~SensorWorker();
  SensorWorker(const SensorWorker&) = delete;
  SensorWorker& operator=(const SensorWorker&) = delete;

  void post(Job job);
  // Jobs given and not yet ended.
  std::size_t unfinished() const;
  // Asks the job under way (a backup, review or restore) to stop at its next parameter.
  void cancel();

 private:
  void run(SensorTarget target, Opened opened);

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  SensorLine* line_ = nullptr;  // while the line is open; guarded by lock_
  std::thread thread_;
};

}  // namespace GUI
