/*
 * Counts the attempts of a running search and turns them into a progress line with an estimate of
 * the time left. The search reports through attempt() while another thread may ask for line(), so
 * both hold lock_ around the changing fields; the plan's values are set at construction and need
 * no lock.
 */
#include "cli/ScanProgress.h"

#include <algorithm>
#include <sstream>

#include "cli/Progress.h"
#include "discovery/WirePace.h"

namespace Cli {

ScanProgress::ScanProgress(const SupportFunctions::SearchPlan& plan)
    : steps_(plan.baudSteps),
      parities_(plan.parities),
      firstAddress_(plan.firstAddress),
      lastAddress_(plan.lastAddress),
      total_(plan.size()),
      fast_(plan.pace == SupportFunctions::SearchPace::Fast) {}

double ScanProgress::timeoutOf(int baudrate) const {
  for (const auto& step : steps_) {
    if (step.baudrate != baudrate) continue;
    // The fast pace waits what the wire needs (taken with parity: the longer character).
    return fast_ ? SupportFunctions::wireSeconds({0, baudrate, step.timeoutSeconds, "E", 1})
                 : step.timeoutSeconds;
  }
  return 0;
}

void ScanProgress::attempt(int number, int baudrate, const std::string& parity, int address) {
  std::lock_guard guard(lock_);
  number_ = number;
  // The time-out of an attempt counts as spent only once the next one begins; the first attempt
  // adds 0 here.
  timeoutsSpent_ += currentTimeout_;
  currentTimeout_ = timeoutOf(baudrate);
  ++tried_;
  baudrate_ = baudrate;
  parity_ = parity;
  address_ = address;
}

long ScanProgress::tried() const {
  std::lock_guard guard(lock_);
  return tried_;
}

int ScanProgress::latestNumber() const {
  std::lock_guard guard(lock_);
  return number_;
}

std::string ScanProgress::line(int columns) const {
  std::lock_guard guard(lock_);
  using std::chrono::duration;
  using std::chrono::seconds;
  const double elapsed = duration<double>(std::chrono::steady_clock::now() - start_).count();

  // Time-outs of the combinations after the current one, in plan order.
  const long perStep = long(parities_.size()) * (lastAddress_ - firstAddress_ + 1);
  // With 2 parities and 10 addresses a step has 20 combinations; at tried_ 25 the first step adds
  // nothing and the second 40 - 25 = 15 of its time-outs.
  double remaining = 0;
  long before = 0;
  for (const auto& step : steps_) {
    const long stepEnd = before + perStep;
    if (stepEnd > tried_)
      remaining += double(stepEnd - std::max(before, tried_)) * step.timeoutSeconds;
    before = stepEnd;
  }
  const double spent = timeoutsSpent_;
  // 10 s of time-outs that took 15 s give the factor 1.5. It is never below 1, and up to half a
  // second spent the ratio is not used.
  const double pace = spent > 0.5 ? std::max(1.0, elapsed / spent) : 1.0;

  std::ostringstream text;
  text << tried_ << '/' << total_;
  if (tried_ > 0) text << "  " << baudrate_ << ' ' << parity_ << " addr " << address_;
  text << "  elapsed " << formatDuration(seconds(long(elapsed))) << "  left ~"
       << formatDuration(seconds(long(remaining * pace + 0.5)));
  return barLine(tried_, total_, text.str(), columns);
}

}  // namespace Cli
