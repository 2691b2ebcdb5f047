/*
 * Registers a callback with the sensor for as long as the object lives, and builds the progress
 * line on request from the counts last reported.
 */
#include "cli/OperationProgress.h"

#include "cli/Progress.h"
#include "sensor/ClassDefinition.h"

namespace Cli {

OperationProgress::OperationProgress(ClassDefinition::Sensor& sensor) : sensor_(sensor) {
  sensor_.setProgress([this](std::size_t done, std::size_t total) {
    // Total is stored before done, and line() loads them in the reverse order, so a reader that
    // sees a new done count never pairs it with an older total.
    total_.store(total);
    done_.store(done);
  });
}

OperationProgress::~OperationProgress() {
  // The callback holds this object's address, so it must be gone before the object is.
  sensor_.setProgress({});
}

std::string OperationProgress::line(const std::string& verb, int columns) const {
  const long done = static_cast<long>(done_.load());
  const long total = static_cast<long>(total_.load());
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_);
  return barLine(done, total,
                 verb + ' ' + std::to_string(done) + '/' + std::to_string(total) +
                     " parameters  elapsed " + formatDuration(elapsed),
                 columns);
}

}  // namespace Cli
