#pragma once
// What the scan's progress line shows: combinations tried of the plan's total, the combination
// under way, elapsed time and an estimate of the time left. The estimate adds up the response
// time-outs of the combinations still to come (they set the pace of an unanswered scan; at the
// fast pace the wire's time of their requests) and scales them by how much longer than that the
// scan took so far.

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "discovery/SupportFunctions.h"

namespace Cli {

class ScanProgress {
 public:
  explicit ScanProgress(const SupportFunctions::SearchPlan& plan);

  // From the search's thread, before each attempt.
  void attempt(int number, int baudrate, const std::string& parity, int address);
  long tried() const;
  // Number of the latest combination in the full search (1 ... 5928); 0 before the first.
  int latestNumber() const;
  long total() const { return total_; }
  // Fits in `columns` characters (0: no limit, no bar).
  std::string line(int columns) const;

 private:
  double timeoutOf(int baudrate) const;
  // The most characters the text after the bar takes during the scan.
  std::size_t widestTail() const;

  std::vector<SupportFunctions::BaudStep> steps_;
  std::vector<std::string> parities_;
  int firstAddress_;
  int lastAddress_;
  long total_;
  bool fast_;  // the fast pace: the wire's time a combination, not its time-out
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();

  mutable std::mutex lock_;
  long tried_ = 0;
  int number_ = 0;
  double timeoutsSpent_ = 0;  // sum of the time-outs of the attempts before the current one
  double currentTimeout_ = 0;
  int baudrate_ = 0;
  std::string parity_;
  int address_ = 0;
};

}  // namespace Cli
