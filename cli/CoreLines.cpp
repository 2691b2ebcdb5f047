/*
 * Turns lines from several sinks into whole lines on standard error, written one at a time under a
 * shared lock.
 */
#include "cli/CoreLines.h"

#include <iostream>

#include "cli/Progress.h"
#include "common/Text.h"

namespace Cli {

Diagnostics::LineSink CoreLines::sink(std::string prefix) {
  return [this, prefix = std::move(prefix)](std::string_view line) { take(prefix, line); };
}

void CoreLines::take(const std::string& prefix, std::string_view line) {
  if (!verbose_) return;
  std::lock_guard guard(lock_);
  // Only the line is escaped; the prefix goes out as given.
  const std::string shown = prefix + Text::escapeControl(line) + '\n';
  if (progress_ != nullptr)
    progress_->writeAbove(std::cerr, shown);
  else
    std::cerr << shown << std::flush;
}

}  // namespace Cli
