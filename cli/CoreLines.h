#pragma once
// The core's lines for a person ("Matched NPX DD ...", "Sensor disconnected", ...): kvs-scan
// makes its own output from the operations' results and shows these on standard error with
// --verbose only (escaped, out of the way of the progress lines).

#include <mutex>
#include <string>
#include <string_view>

#include "common/DiagnosticOutput.h"

namespace Cli {

class Progress;

class CoreLines {
 public:
  // `progress`: where progress is drawn on standard error, so that a line shown clears it first.
  explicit CoreLines(bool verbose, Progress* progress = nullptr)
      : verbose_(verbose), progress_(progress) {}
  CoreLines(const CoreLines&) = delete;
  CoreLines& operator=(const CoreLines&) = delete;

  // A sink for one record (Sensor::setOutput); `prefix` goes before each line shown (the port,
  // when several ports are searched at once). The sink must not outlive this object.
  Diagnostics::LineSink sink(std::string prefix = "");

 private:
  void take(const std::string& prefix, std::string_view line);

  bool verbose_;
  Progress* progress_;
  std::mutex lock_;
};

}  // namespace Cli
