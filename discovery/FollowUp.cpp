// The follow-up of an answer the search heard: confirmation and trace-back with widening
// time-outs.

#include "discovery/FollowUp.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <variant>

namespace SupportFunctions::detail {

namespace {

// The shortest round of a re-read: a start of no length would never widen.
constexpr double kShortestRound = 0.001;  // seconds
// A late answer is re-read first with this many times as long as it took, plus the search's
// time-out; a record reads on with as much where its answers came close to their time-out.
constexpr double kLateMargin = 2.0;

// The time-outs of the rounds of one re-read: `first`, then twice as long each round, up to
// `longest` (or `first` alone where that is longer already).
std::vector<double> widening(double first, double longest) {
  std::vector<double> rounds{std::max(first, kShortestRound)};
  while (rounds.back() < longest) rounds.push_back(std::min(longest, rounds.back() * 2));
  return rounds;
}

// The widest round after `first`: a second, and at least one round twice as long as the first.
double longestFor(double first) {
  return std::max(kLongestTimeout, 2 * first);
}

bool sameAnswer(const Heard& a, const Heard& b) {
  return a.what == b.what && (a.what != Heard::What::Exception || a.code == b.code);
}

// The time-out to read on with: the search's own for an answer within it; for a late one the
// one that worked, longer where the answers came close to it.
double readOnTimeout(double worked, double slowest, double searchTimeout, bool late) {
  if (!late) return worked;
  double timeout = worked;
  if (slowest > worked / 2) timeout = std::max(worked, slowest * kLateMargin + searchTimeout);
  return std::min(timeout, std::max(worked, kLongestReadOn));
}

std::string whereText(const Combination& c) {
  return "slave " + std::to_string(c.address) + " at " + std::to_string(c.baudrate) +
         " baud, parity " + c.parity;
}

// One line where the answer came late: the record reads on with a longer time-out than the
// search's. An answer within the search's time-out changes nothing of what the search does.
void sayTimeout(const Sensor& sensor, const Combination& c, const Settled& settled,
                double searchTimeout) {
  if (!settled.late) return;
  sensor.writeLine("Late answer: " + whereText(c) + " answers later than the search's time-out of " +
                   millisecondsText(searchTimeout) + "; reading on with " +
                   millisecondsText(settled.timeout));
}

Settled settle(Sensor& sensor, const std::vector<Combination>& order, std::size_t index,
               const Heard& answer, double worked, double slowest, double searchTimeout,
               bool late) {
  const Combination& c = order[index];
  Settled settled{index, answer, readOnTimeout(worked, slowest, searchTimeout, late), late,
                  slowest};
  configure(sensor, c, settled.timeout);
  sayTimeout(sensor, c, settled, searchTimeout);
  return settled;
}

// The same combination again, widening its time-out from the one the answer was heard with.
std::optional<Settled> confirm(Sensor& sensor, const std::vector<Combination>& order,
                               std::size_t at, const Heard& first) {
  const Combination& c = order[at];
  // The answer heard may have been a late one to an earlier request of the same combination (the
  // fast pace asks it again at once): the line must fall quiet before the re-read, or that
  // request's own answer would be taken for the re-read's. Once per answer heard.
  (void)listen(sensor, kSettingsChange);
  for (const double timeout : widening(first.timeout, longestFor(first.timeout))) {
    configure(sensor, c, timeout);
    const Heard again = readIdentity(sensor);
    if (sameAnswer(again, first)) {
      return settle(sensor, order, at, again, timeout, std::max(first.seconds(), again.seconds()),
                    first.timeout, timeout > first.timeout);
    }
  }
  return std::nullopt;
}

// The combinations tried lately with the answering slave's address, the latest first; each is
// read until it answers twice alike, widening its time-out from what the late answer took. Every
// one is read with its first time-out before any is widened: where the same address was asked
// at several line settings within the look-back (another parity, at the fast pace), a wrong one
// asked last costs one round, not all of its widening.
std::optional<Settled> traceBack(Sensor& sensor, const std::vector<Combination>& order,
                                 const std::deque<Tried>& recent, std::size_t confirmedAt,
                                 const Heard& late) {
  struct Candidate {
    std::size_t index;
    std::vector<double> rounds;
  };
  std::vector<Candidate> candidates;
  for (auto tried = recent.rbegin(); tried != recent.rend(); ++tried) {
    const Combination& c = order[tried->index];
    if (c.address != late.slave || tried->index == confirmedAt) continue;
    const double took = std::chrono::duration<double>(late.at - tried->sent).count();
    if (took > kLatestAnswer) break;  // older ones are older still
    if (took < 0) continue;  // asked after the answer came (a kept answer followed up later)
    const bool known = std::any_of(candidates.begin(), candidates.end(),
                                   [&](const Candidate& k) { return k.index == tried->index; });
    if (known) continue;  // asked twice lately: the later time is the nearer guess
    const double start = std::min(kLatestAnswer, took * kLateMargin + c.timeoutSeconds);
    candidates.push_back({tried->index, widening(start, longestFor(start))});
  }
  for (std::size_t round = 0;; ++round) {
    bool anyLeft = false;
    for (const Candidate& candidate : candidates) {
      if (round >= candidate.rounds.size()) continue;
      anyLeft = true;
      const Combination& c = order[candidate.index];
      const double timeout = candidate.rounds[round];
      configure(sensor, c, timeout);
      const Heard first = readIdentity(sensor);
      if (!passedChecksum(first) || first.what == Heard::What::OtherSlave) continue;
      const Heard again = readIdentity(sensor);
      if (!sameAnswer(again, first)) continue;
      return settle(sensor, order, candidate.index, again, timeout,
                    std::max(first.seconds(), again.seconds()), c.timeoutSeconds, true);
    }
    if (!anyLeft) return std::nullopt;
  }
}

// What a failed identity read tells.
void classify(const Modbus::LinkError& failure, Heard& heard, int asked) {
  using Kind = Modbus::LinkError::Kind;
  heard.beforeRequest = failure.kind() == Kind::BadAnswer && failure.errorNumber() == EBUSY;
  heard.requestSent = (failure.kind() == Kind::Timeout || failure.kind() == Kind::BadAnswer ||
                       failure.kind() == Kind::ExceptionAnswer) &&
                      !heard.beforeRequest;
  heard.slave = asked;
  if (failure.kind() == Kind::ExceptionAnswer) {
    heard.what = Heard::What::Exception;
    heard.code = failure.errorNumber();
    return;
  }
  switch (Modbus::answerFault(failure)) {
    case Modbus::AnswerFault::OtherSlave:
      heard.what = Heard::What::OtherSlave;
      heard.slave = failure.otherSlave();
      break;
    case Modbus::AnswerFault::Checksum:
      heard.what = Heard::What::BadChecksum;
      break;
    case Modbus::AnswerFault::NotAFrame:
      heard.what = Heard::What::NotAFrame;
      break;
    case Modbus::AnswerFault::None:
      break;  // no answer, or the port failed
  }
}

}  // namespace

Heard readIdentity(Sensor& sensor, bool listenFirst, Reread reread) {
  Heard heard;
  Modbus::Link& link = sensor.link();
  heard.timeout = link.settings().MBTimeout;
  heard.sent = Clock::now();
  link.setReportStrays(listenFirst);
  if (reread == Reread::Never) link.setRereadAfterStrangers(false);
  try {
    heard.text = std::get<std::string>(link.read("string", kIdentityAddress, kIdentityCount));
    heard.what = Heard::What::Text;
    heard.slave = sensor.Address;
    heard.requestSent = true;
  } catch (const Modbus::LinkError& failure) {
    classify(failure, heard, sensor.Address);
  } catch (const std::exception&) {
    // Nothing usable arrived.
  }
  if (reread == Reread::Never) link.setRereadAfterStrangers(true);
  link.setReportStrays(false);
  heard.at = Clock::now();
  return heard;
}

bool listen(Sensor& sensor, double seconds) {
  try {
    return sensor.link().listen(seconds);
  } catch (const std::exception&) {
    return false;  // the port failed: the next request says so
  }
}

std::vector<Heard> overheard(Sensor& sensor) {
  std::vector<Heard> all;
  for (const Modbus::Overheard& answer : sensor.link().takeOverheard()) {
    Heard heard;
    heard.what = answer.slave != 0 ? Heard::What::OtherSlave : Heard::What::NotAFrame;
    heard.overheard = true;
    heard.slave = answer.slave;
    heard.asked = answer.asked;
    heard.sent = heard.at = answer.at;
    const auto& frame = answer.frame;
    if (answer.slave == 0) {
      // Garbled: nobody to follow up.
    } else if (frame.size() >= 5 && (frame[1] & 0x80) != 0) {
      heard.code = frame[2];
    } else if (frame.size() == 3 + kIdentityCount + 2 && frame[2] == kIdentityCount) {
      heard.text.assign(frame.begin() + 3, frame.begin() + 3 + kIdentityCount);
    }
    all.push_back(std::move(heard));
  }
  return all;
}

bool passedChecksum(const Heard& heard) {
  return heard.what == Heard::What::Text || heard.what == Heard::What::Exception ||
         heard.what == Heard::What::OtherSlave;
}

std::optional<Settled> followUp(Sensor& sensor, const std::vector<Combination>& order,
                                const std::deque<Tried>& recent, std::size_t at,
                                const Heard& first) {
  const QuietGuard quiet(sensor, true);  // a re-read must not hear the answer to an earlier one
  const bool ownAnswer = first.what != Heard::What::OtherSlave;
  if (ownAnswer) {
    if (auto settled = confirm(sensor, order, at, first)) return settled;
  }
  return traceBack(sensor, order, recent, ownAnswer ? at : order.size(), first);
}

void configure(Sensor& sensor, const Combination& c, double timeout) {
  sensor.ConfigMB(c.address, c.baudrate, c.parity, kSearchStopBits, kSearchByteOrder, timeout);
}

bool lastOfLineSetting(const std::vector<Combination>& order, std::size_t index) {
  if (index + 1 >= order.size()) return true;
  const Combination& here = order[index];
  const Combination& next = order[index + 1];
  return here.baudrate != next.baudrate || here.parity != next.parity;
}

RereadAfterStrangers::RereadAfterStrangers(const Sensor& sensor) : sensor_(sensor) {
  sensor_.link().setRereadAfterStrangers(true);
}

RereadAfterStrangers::~RereadAfterStrangers() {
  sensor_.link().setRereadAfterStrangers(false);
}

QuietGuard::QuietGuard(const Sensor& sensor, bool on)
    : sensor_(sensor), before_(sensor.link().quietGuard()) {
  sensor_.link().setQuietGuard(on);
}

QuietGuard::~QuietGuard() {
  sensor_.link().setQuietGuard(before_);
}

std::string millisecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f ms", seconds * 1e3);
  return text;
}

}  // namespace SupportFunctions::detail
