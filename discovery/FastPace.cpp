#include "discovery/FastPace.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include "discovery/WirePace.h"

namespace SupportFunctions::detail {
namespace {

// How much longer than a slow answer took its combination waits when asked again.
constexpr double kAgainMargin = 1.5;

Clock::duration lookBack() {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kLatestAnswer));
}

}  // namespace

Quick quickView(const Heard& heard) {
  switch (heard.what) {
    case Heard::What::Nothing:
      return {Quick::What::Nothing, 0};
    case Heard::What::Text:
    case Heard::What::Exception:
    case Heard::What::OtherSlave:
      return {heard.beforeRequest ? Quick::What::Refused : Quick::What::Heard, heard.slave};
    case Heard::What::BadChecksum:
    case Heard::What::NotAFrame:
      break;
  }
  return {heard.beforeRequest ? Quick::What::Refused : Quick::What::Heard, 0};
}

FastSweep::FastSweep(const std::vector<Combination>& order)
    : order_(order), timesAgain_(order.size(), 0) {}

// Before baud rate or parity changes, the full timeout is waited out, because a late answer could
// no longer be read at the new setting.
double FastSweep::timeout(std::size_t index) const {
  const Combination& c = order_[index];
  return lastOfLineSetting(order_, index)
             ? std::max(c.timeoutSeconds, wireSeconds(c)) + kSettingsChange
             : wireSeconds(c);
}

void FastSweep::sent(std::size_t index, Clock::time_point at) {
  while (!recent_.empty() && at - recent_.front().second > lookBack()) recent_.pop_front();
  recent_.emplace_back(index, at);
}

std::vector<FastSweep::Again> FastSweep::goBack(Clock::time_point at, int slave) {
  std::vector<Again> back;
  // Those to the slave first (its answer may be garbled where it seemed to name one), then the
  // rest, each part the latest first.
  for (const bool toSlave : {true, false}) {
    if (toSlave && slave == 0) continue;
    for (auto tried = recent_.rbegin(); tried != recent_.rend(); ++tried) {
      if (at - tried->second > lookBack()) break;
      if (timesAgain_[tried->first] >= kMostTimesAgain) continue;
      if (toSlave && order_[tried->first].address != slave) continue;
      const std::size_t j = tried->first;
      if (std::any_of(back.begin(), back.end(), [j](const Again& a) { return a.index == j; }))
        continue;
      ++timesAgain_[j];
      double seconds = order_[j].timeoutSeconds;
      if (toSlave) {
        const double took = std::chrono::duration<double>(at - tried->second).count();
        seconds = std::max(seconds, std::min(kLatestAnswer, took * kAgainMargin));
      }
      back.push_back({j, seconds});
    }
  }
  return back;
}

bool sweepFast(Sensor& sensor, const SearchPlan& plan, const std::vector<Combination>& order,
               const std::function<bool(std::size_t, double)>& tryAt,
               const std::function<bool()>& stop,
               const std::function<void(std::size_t, Clock::time_point)>& asked,
               const std::function<bool(std::size_t)>& heardLate) {
  FastSweep sweep(order);
  bool listenFirst = true;
  for (std::size_t i = 0; i < order.size();) {
    if (stop()) return true;
    const Combination& c = order[i];
    configure(sensor, c, sweep.timeout(i));
    sensor.Counter.store(static_cast<int>(i) + 1);
    if (plan.onAttempt) plan.onAttempt(c.number, c.baudrate, c.parity, c.address);
    const auto sent = Clock::now();
    const Quick quick = quickView(readIdentity(sensor, listenFirst, Reread::Never));
    const auto heard = Clock::now();
    const bool refused = quick.what == Quick::What::Refused;
    if (!refused) {
      sweep.sent(i, sent);
      asked(i, sent);
    }
    // After bytes that came before a request, that request goes out whatever waits: a line
    // that never falls silent still gets every combination asked.
    listenFirst = !refused;
    if (quick.what == Quick::What::Nothing) {
      ++i;
      continue;
    }
    // Back over what was just asked, once the rest of what was heard has passed.
    std::this_thread::sleep_for(std::chrono::duration<double>(c.timeoutSeconds));
    for (const FastSweep::Again& back : sweep.goBack(heard, quick.slave)) {
      if (stop()) return true;
      sensor.Counter.store(static_cast<int>(back.index));  // tryAt counts it
      const auto again = Clock::now();
      if (tryAt(back.index, back.seconds)) return true;
      sweep.sent(back.index, again);
    }
    // A late sensor's answer to the last combination asked again comes after its time-out: it is
    // heard before the sweep's next quick request, which would garble it on a shared pair.
    if (heardLate(i)) return true;
    // The sweep goes on from where it was; so does the count.
    sensor.Counter.store(static_cast<int>(i) + (refused ? 0 : 1));
    if (!refused) ++i;
  }
  return false;
}

}  // namespace SupportFunctions::detail
