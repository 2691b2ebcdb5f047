/*
 * Sweeps quickly through a list of line settings and addresses, sending one identity request for
 * each and mostly waiting only for its wire time. An answer may therefore arrive while a later
 * combination is being asked. Anything heard makes sweepFast pause, ask FastSweep which recent
 * combinations could have caused it, and pass those to tryAt, which decides.
 */
#include "discovery/FastPace.h"

#include <algorithm>
#include <cerrno>
#include <thread>

#include "discovery/WirePace.h"

namespace SupportFunctions::detail {
namespace {

constexpr int kIdentityAddress = 101;
constexpr int kIdentityCount = 14;
constexpr int kSearchStopBits = 1;
constexpr int kSearchByteOrder = 3;

Clock::duration lookBack() {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kLatestAnswer));
}

// Entries that differ only in address share a line setting. The end of the list counts as a
// change, which also keeps the read of the next entry in bounds.
bool lastOfLineSetting(const std::vector<Combination>& order, std::size_t index) {
  if (index + 1 >= order.size()) return true;
  const Combination& here = order[index];
  const Combination& next = order[index + 1];
  return here.baudrate != next.baudrate || here.parity != next.parity;
}

}  // namespace

// A read that succeeds counts as heard from the address asked; the text itself is dropped, since
// tryAt does the real check.
Quick quickAttempt(Sensor& sensor, bool listenFirst) {
  Modbus::Link& link = sensor.link();
  link.setReportStrays(listenFirst);
  Quick heard{Quick::What::Heard, sensor.Address};
  try {
    link.read("string", kIdentityAddress, kIdentityCount);
  } catch (const Modbus::LinkError& failure) {
    using Kind = Modbus::LinkError::Kind;
    // An unusable port or setting is treated like silence, so the sweep moves on instead of going
    // back.
    if (failure.kind() == Kind::Timeout || failure.kind() == Kind::PortUnavailable ||
        failure.kind() == Kind::BadSetting) {
      heard = {Quick::What::Nothing, 0};
    } else if (failure.kind() == Kind::BadAnswer) {
      // EBUSY marks a request held back because bytes came in before it; other bad answers count
      // as heard.
      heard.what = failure.errorNumber() == EBUSY ? Quick::What::Refused : Quick::What::Heard;
      heard.slave = failure.otherSlave();
    }
  } catch (const std::exception&) {
    heard = {Quick::What::Nothing, 0};
  }
  link.setReportStrays(false);
  return heard;
}

FastSweep::FastSweep(const std::vector<Combination>& order)
    : order_(order), triedAgain_(order.size(), false) {}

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

// Each index is handed out at most once per sweep. With addresses 1, 2 and 3 asked in that order
// and slave 2 heard, the result is 2, 3, 1; slave 0 means none is known and gives 3, 2, 1.
std::vector<std::size_t> FastSweep::goBack(Clock::time_point at, int slave) {
  std::vector<std::size_t> back;
  // Those to the slave first (its answer may be garbled where it seemed to name one), then the
  // rest, each part the latest first.
  for (const bool toSlave : {true, false}) {
    if (toSlave && slave == 0) continue;
    for (auto tried = recent_.rbegin(); tried != recent_.rend(); ++tried) {
      // Entries run from latest to oldest, so all further ones are too old as well.
      if (at - tried->second > lookBack()) break;
      if (triedAgain_[tried->first]) continue;
      if (toSlave && order_[tried->first].address != slave) continue;
      triedAgain_[tried->first] = true;
      back.push_back(tried->first);
    }
  }
  return back;
}

// True means the search is over, by a stop or by tryAt succeeding; false means the list ran out.
bool sweepFast(Sensor& sensor, const SearchPlan& plan, const std::vector<Combination>& order,
               const std::function<bool(std::size_t)>& tryAt, const std::function<bool()>& stop,
               const std::function<void(std::size_t, Clock::time_point)>& asked) {
  FastSweep sweep(order);
  bool listenFirst = true;
  for (std::size_t i = 0; i < order.size();) {
    if (stop()) return true;
    const Combination& c = order[i];
    sensor.ConfigMB(c.address, c.baudrate, c.parity, kSearchStopBits, kSearchByteOrder,
                    sweep.timeout(i));
    sensor.Counter.store(static_cast<int>(i) + 1);
    if (plan.onAttempt) plan.onAttempt(c.number, c.baudrate, c.parity, c.address);
    const auto sent = Clock::now();
    const Quick quick = quickAttempt(sensor, listenFirst);
    // Taken before the pause below, so that the pause does not age requests out of the look-back
    // window.
    const auto heard = Clock::now();
    const bool refused = quick.what == Quick::What::Refused;
    // A refused request never went out, so it is not recorded and the index stays put for another
    // attempt.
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
    for (const std::size_t j : sweep.goBack(heard, quick.slave)) {
      if (stop()) return true;
      sensor.Counter.store(static_cast<int>(j));  // tryAt counts it
      if (tryAt(j)) return true;
    }
    // The sweep goes on from where it was; so does the count.
    sensor.Counter.store(static_cast<int>(i) + (refused ? 0 : 1));
    if (!refused) ++i;
  }
  return false;
}

}  // namespace SupportFunctions::detail
