#pragma once
// Follows the core's backup, review and restore on one record position by position, for the
// progress bar on standard error.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

#include "sensor/ClassDefinition.h"

namespace Cli {

class OperationProgress {
 public:
  explicit OperationProgress(ClassDefinition::Sensor& sensor);
  ~OperationProgress();
  OperationProgress(const OperationProgress&) = delete;
  OperationProgress& operator=(const OperationProgress&) = delete;

  // "[####------]  40% Backing up 200/500 parameters  elapsed 0:12" for a line of `columns`
  // characters; `verb` names the work ("Backing up"), the restore's two passes count as one run of
  // the bar.
  std::string line(const std::string& verb, int columns) const;

 private:
  ClassDefinition::Sensor& sensor_;
  std::atomic<std::size_t> done_{0};
  std::atomic<std::size_t> total_{0};
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace Cli
