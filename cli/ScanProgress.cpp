/*
 * Keeps count of one port's search and turns it into a progress line. The search reports each
 * attempt from its own thread and the display asks for the line from another, so the changing
 * fields are guarded by one mutex, while the plan's figures are set once in the constructor and
 * read without it.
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

// Gives 0 for a baud rate that is not in the plan, so that such an attempt adds nothing to the
// time spent.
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
  // An attempt's time-out is added only when the next one begins, so the one under way is not yet
  // counted; the first call adds 0.
  timeoutsSpent_ += currentTimeout_;
  currentTimeout_ = timeoutOf(baudrate);
  ++tried_;
  baudrate_ = baudrate;
  parity_ = parity;
  address_ = address;
}

namespace {

// "67/494  19200 E addr 67  elapsed 0:02  left ~0:17"; the combination only once one is tried.
std::string tailText(long tried, long total, int baudrate, const std::string& parity, int address,
                     std::chrono::seconds elapsed, std::chrono::seconds left) {
  std::ostringstream text;
  text << tried << '/' << total;
  if (tried > 0) text << "  " << baudrate << ' ' << parity << " addr " << address;
  text << "  elapsed " << formatDuration(elapsed) << "  left ~" << formatDuration(left);
  return text.str();
}

}  // namespace

// Must not take the lock: line() calls this while holding it, and a std::mutex cannot be locked
// twice by one thread.
std::size_t ScanProgress::widestTail() const {
  int widestRate = 0;
  double timeouts = 0;
  for (const auto& step : steps_) {
    widestRate = std::max(widestRate, step.baudrate);
    timeouts += step.timeoutSeconds;
  }
  timeouts *= double(parities_.size()) * (lastAddress_ - firstAddress_ + 1);
  // Durations up to an hour, or twice the time-outs of the whole plan when that is longer.
  const std::chrono::seconds longest(std::max(3599L, long(2 * timeouts)));
  return tailText(total_, total_, widestRate, "E", lastAddress_, longest, longest).size();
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
  double remaining = 0;
  long before = 0;
  for (const auto& step : steps_) {
    const long stepEnd = before + perStep;
    // Skips the steps already done and takes the rest of the current one. With one step of 494 at
    // 40 ms and 67 tried, 427 x 0.04 gives about 17 s.
    if (stepEnd > tried_)
      remaining += double(stepEnd - std::max(before, tried_)) * step.timeoutSeconds;
    before = stepEnd;
  }
  const double spent = timeoutsSpent_;
  // The first half second is too short for a useful ratio. Later, 3 s elapsed for 2 s of time-outs
  // gives 1.5, and 17 s left become 26. The ratio never falls below 1.
  const double pace = spent > 0.5 ? std::max(1.0, elapsed / spent) : 1.0;

  return barLine(tried_, total_,
                 tailText(tried_, total_, baudrate_, parity_, address_, seconds(long(elapsed)),
                          seconds(long(remaining * pace + 0.5))),
                 columns, widestTail());
}

}  // namespace Cli
