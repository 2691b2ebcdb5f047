#pragma once
// The search's identity reads and what they heard, and the follow-up of an answer until it is
// settled: confirmed on the combination where it was heard, or traced back to the combination
// tried lately that sent it. Used by the search loop (Search.cpp) only.
//
// - An answer that passed its checksum (an identity text, an exception answer, or an answer from
//   another slave than the one asked) is followed up. Its own combination is read again first,
//   with the time-out it was heard with and then, where that hears nothing, with a time-out twice
//   as long each round up to one second (or, where the first was longer than half a second, one
//   round of twice the first). An answer that is not heard again there, or that came
//   from another slave, came late: the combinations tried in the last two seconds with the
//   answering slave's address are read again, the latest first, each starting from a time-out a
//   little longer than the answer seen took, widened the same way; the one that answers twice is
//   the sender.
// - The settled combination is read on with the time-out that worked; where its answers took
//   more than half of that time-out, with twice their time plus the search's time-out (at most two
//   seconds), so that the reads that follow do not miss a sensor whose answers take that long.
// - The follow-up reads with the link's quiet guard on: an answer that comes after its time-out
//   is discarded, never taken for the answer to the next re-read.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "discovery/SupportFunctions.h"

namespace SupportFunctions::detail {

using Clock = std::chrono::steady_clock;

// The widest time-out of a re-read (unless the first was wider than half of it), and the widest
// a record reads on with.
inline constexpr double kLongestTimeout = 1.0;  // seconds
inline constexpr double kLongestReadOn = 2.0;
// An answer later than this after its request is not traced back to its combination.
inline constexpr double kLatestAnswer = 2.0;

// What one identity read heard.
struct Heard {
  enum class What {
    Nothing,      // no answer, or the port failed
    Text,         // the identity text
    Exception,    // an exception answer
    OtherSlave,   // a well-formed answer from another slave than the one asked
    BadChecksum,  // a frame with a wrong checksum
    NotAFrame,    // bytes that form no answer: cut short, malformed, not what was asked
  };
  What what = What::Nothing;
  std::string text;          // Text: the identity as read
  int code = 0;              // Exception: its code
  int slave = 0;             // who answered (the address asked, or the other slave)
  bool requestSent = false;  // false where the port failed before the request went out
  // Heard before the request went out (which then was not sent): an answer to an earlier request
  // that came after its time-out.
  bool beforeRequest = false;
  double timeout = 0;        // the response time-out it was read with, in seconds
  Clock::time_point sent;    // when the request went out (about)
  Clock::time_point at;      // when the read ended

  double seconds() const { return std::chrono::duration<double>(at - sent).count(); }
};

// The identity read ("string", 101, 14) with the record's settings as they stand. With
// `listenFirst`, bytes that arrived before the request are heard (and the request is not sent)
// instead of being discarded.
Heard readIdentity(Sensor& sensor, bool listenFirst = false);
// An answer worth following up: it passed its checksum.
bool passedChecksum(const Heard& heard);

// One combination of the plan as it was tried.
struct Tried {
  std::size_t index;  // in the plan's order
  Clock::time_point sent;
};

// An answer settled on the combination that sent it.
struct Settled {
  std::size_t index;  // in the plan's order
  Heard heard;        // its answer as heard the last time (twice alike)
  double timeout;     // the time-out the record reads on with
  bool late;          // it needed a longer time-out than the search's, or came at a later attempt
};

// Follows up `first`, heard at order[at]: confirms it there, or traces it back among `recent`.
// When settled, the record holds the sender's settings with the time-out to read on with, and
// one line on its output says where that time-out is longer than the search's. Nothing when it
// cannot be settled; the record then holds the settings of the last re-read.
std::optional<Settled> followUp(Sensor& sensor, const std::vector<Combination>& order,
                                const std::deque<Tried>& recent, std::size_t at,
                                const Heard& first);

// The quiet guard of the record's link, set for the object's lifetime and then restored.
class QuietGuard {
 public:
  QuietGuard(const Sensor& sensor, bool on);
  ~QuietGuard();
  QuietGuard(const QuietGuard&) = delete;
  QuietGuard& operator=(const QuietGuard&) = delete;

 private:
  const Sensor& sensor_;
  bool before_;
};

// "40 ms".
std::string millisecondsText(double seconds);

}  // namespace SupportFunctions::detail
