#include "cli/CoreLines.h"

#include <iostream>

#include "cli/Progress.h"
#include "common/Text.h"

namespace Cli {

Diagnostics::LineSink CoreLines::sink(std::string prefix) {
  return [this, prefix = std::move(prefix)](std::string_view line) { take(prefix, line); };
}

void CoreLines::take(const std::string& prefix, std::string_view line) {
  std::lock_guard guard(lock_);
  kept_.emplace_back(line);
  if (!verbose_) return;
  const std::string shown = prefix + Text::escapeControl(line) + '\n';
  if (progress_ != nullptr)
    progress_->writeAbove(std::cerr, shown);
  else
    std::cerr << shown << std::flush;
}

std::optional<std::string> CoreLines::after(std::string_view start) const {
  std::lock_guard guard(lock_);
  for (const std::string& line : kept_)
    if (line.rfind(start, 0) == 0) return line.substr(start.size());
  return std::nullopt;
}

bool CoreLines::contains(std::string_view line) const {
  std::lock_guard guard(lock_);
  for (const std::string& each : kept_)
    if (each == line) return true;
  return false;
}

}  // namespace Cli
