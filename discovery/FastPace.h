#pragma once
// The search at the pace of the wire. Each combination is asked once and given only the time its
// request needs on the wire and the frame gap after it (WirePace.h); answers that come later are
// heard as bytes before or during a later request. Whatever is heard, however garbled, sends the
// search back: the combinations asked within kLatestAnswer (FollowUp.h) are tried again at the
// specified pace (with its time-outs, confirmation and trace-back), the latest first, before the
// sweep goes on.
//
// The last combination of each baud rate and parity, and the plan's last, wait their specified
// time-out and kSettingsChange (FollowUp.h) more: after them the line settings change (or the
// search ends), and the late answers of the setting's last addresses are heard before that
// happens.
//
// A combination asked again may be asked again once more where bytes are heard after it (its own
// late answer, garbled by the sweep's next request).

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <vector>

#include "discovery/FollowUp.h"
#include "discovery/SupportFunctions.h"

namespace SupportFunctions::detail {

// What a quick attempt heard.
struct Quick {
  enum class What {
    Nothing,  // the time-out passed in silence
    Heard,    // an answer, an exception, another slave's answer or bytes that are no answer
    Refused,  // bytes waited before the request, which was not sent
  };
  What what = What::Nothing;
  int slave = 0;  // who sent a well-formed answer; 0 when the bytes tell nobody
};

// The quick view of an identity read (readIdentity with Reread::Never).
Quick quickView(const Heard& heard);

// The whole sweep of `order` at the fast pace. `tryAt(i, seconds)` tries combination i at the
// specified pace, waiting `seconds` for its answer, and is true when the search ends with it; `stop()` is asked before each attempt; `asked`
// notes each quick request sent; `heardLate(i)`, after going back from combination i, follows up
// what the line brings in the next moments (a late answer to the last combination asked again)
// and is true when the search ends with it. True when the search ended before the plan did.
bool sweepFast(Sensor& sensor, const SearchPlan& plan, const std::vector<Combination>& order,
               const std::function<bool(std::size_t, double)>& tryAt,
               const std::function<bool()>& stop,
               const std::function<void(std::size_t, Clock::time_point)>& asked,
               const std::function<bool(std::size_t)>& heardLate);

class FastSweep {
 public:
  explicit FastSweep(const std::vector<Combination>& order);

  // The time-out of the quick attempt at `index`: the wire's time, or the specified time-out
  // for the last combination of a line setting.
  double timeout(std::size_t index) const;
  // The attempt at `index` (quick, or asked again) went out at `at`.
  void sent(std::size_t index, Clock::time_point at);
  // One combination to try again, and how long to wait for its answer.
  struct Again {
    std::size_t index;
    double seconds;
  };
  // Bytes were heard at `at`: the combinations to try again at the specified pace, the latest
  // first. Those sent within kLatestAnswer, each at most kMostTimesAgain times per search; those
  // to `slave` first where an answer seemed to tell who sent it (nonzero). A combination to
  // `slave` waits at least as long as that answer may have taken after its request (with a
  // margin, at most kLatestAnswer): a slow sensor's answer to it comes again as late.
  std::vector<Again> goBack(Clock::time_point at, int slave);

  static constexpr int kMostTimesAgain = 2;

 private:
  const std::vector<Combination>& order_;
  std::deque<std::pair<std::size_t, Clock::time_point>> recent_;
  std::vector<int> timesAgain_;
};

}  // namespace SupportFunctions::detail
