#include "app/SensorWorker.h"

#include <exception>
#include <memory>

#include "common/Text.h"

namespace GUI {

SensorWorker::SensorWorker(SensorTarget target, Opened opened)
    : thread_([this, target = std::move(target), opened = std::move(opened)]() mutable {
        run(std::move(target), std::move(opened));
      }) {}

SensorWorker::~SensorWorker() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    jobs_.clear();
    if (line_) line_->cancel();
  }
  wake_.notify_all();
  thread_.join();
}

void SensorWorker::post(Job job) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_all();
}

void SensorWorker::cancel() {
  std::lock_guard<std::mutex> hold(lock_);
  if (line_) line_->cancel();
}

std::size_t SensorWorker::unfinished() const {
  std::lock_guard<std::mutex> hold(lock_);
  return jobs_.size() + running_;
}

void SensorWorker::run(SensorTarget target, Opened opened) {
  std::unique_ptr<SensorLine> line;
  try {
    line = std::make_unique<SensorLine>(target);
  } catch (const std::exception& e) {
    opened(nullptr, Text::escapeControl(e.what()));
    return;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    line_ = line.get();
  }
  opened(line.get(), {});
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> hold(lock_);
      wake_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      ++running_;
    }
    try {
      job(*line);
    } catch (...) {
      // A job reports its own failures; one that escapes does not end the line.
    }
    std::lock_guard<std::mutex> hold(lock_);
    --running_;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    line_ = nullptr;
  }
  line.reset();  // releases the port on the thread that opened it
}

}  // namespace GUI
