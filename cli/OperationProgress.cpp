#include "cli/OperationProgress.h"

#include <algorithm>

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
  const auto tail = [&](long count, std::chrono::seconds time) {
    return verb + ' ' + std::to_string(count) + '/' + std::to_string(total) +
           " parameters  elapsed " + formatDuration(time);
  };
  // The bar keeps its width while the count gains digits (up to an hour's time).
  return barLine(done, total, tail(done, elapsed), columns,
                 tail(total, std::max(elapsed, std::chrono::seconds(3599))).size());
}

}  // namespace Cli
