#pragma once
// The core's lines for a person ("Matched NPX DD ...", the identity text as read, "Sensor
// disconnected", ...). kvs-scan makes its own output from the operations' results; the core's
// lines are shown on standard error with --verbose only (escaped, out of the way of the progress
// lines), and kept for the few operations that report their outcome only in a line (connect,
// access levels).

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

  // The first line kept that starts with `start`: the rest of it; no value when none did.
  std::optional<std::string> after(std::string_view start) const;
  bool contains(std::string_view line) const;

 private:
  void take(const std::string& prefix, std::string_view line);

  bool verbose_;
  Progress* progress_;
  mutable std::mutex lock_;
  std::vector<std::string> kept_;
};

}  // namespace Cli
