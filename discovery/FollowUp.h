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
// - An answer confirmed within the search's own time-out is read on with that time-out, as the
//   search would without any follow-up. One that needed a longer time-out, or came late, is read
//   on with the time-out that worked, or twice its time plus the search's time-out where it came
//   close to that (at most two seconds), so that the reads that follow do not miss it.
// - The follow-up reads with the link's quiet guard on: an answer that comes after its time-out
//   is never taken for the answer to the next re-read. A whole one among what arrives is kept by
//   the link (Modbus::Overheard) and followed up by the search in its turn.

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
// What the last combination of a line setting listens beyond its time-out before the settings
// change (or the search ends), so that late answers to the setting's last addresses are heard.
inline constexpr double kSettingsChange = 0.1;  // seconds

// The identity read: "string" at register 101, 14 characters (7 registers).
inline constexpr int kIdentityAddress = 101;
inline constexpr int kIdentityCount = 14;
// The framing and byte order of every request of the search.
inline constexpr int kSearchStopBits = 1;
inline constexpr int kSearchByteOrder = 3;

// The record's ConfigMB for a combination of the search, with `timeout`.
void configure(Sensor& sensor, const Combination& c, double timeout);
// True for the last combination of `order` at its baud rate and parity (and the plan's last).
bool lastOfLineSetting(const std::vector<Combination>& order, std::size_t index);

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
  // Kept by the link (Modbus::Overheard): `what` is OtherSlave, with `text` or `code` telling
  // what it answered, or NotAFrame for garbled bytes.
  bool overheard = false;
  int asked = 0;  // kept: the slave asked when it came

  double seconds() const { return std::chrono::duration<double>(at - sent).count(); }
};

// How an identity read treats another device's answer to it.
enum class Reread {
  AfterStrangers,  // waits for a quiet line and asks again (the link keeps the other's answer)
  Never,           // the quick view of the fast pace: what came is what was heard
};

// The identity read ("string", 101, 14) with the record's settings as they stand. With
// `listenFirst`, bytes that arrived before the request are heard (and the request is not sent)
// instead of being discarded.
Heard readIdentity(Sensor& sensor, bool listenFirst = false,
                   Reread reread = Reread::AfterStrangers);
// Listens `seconds` on the line as it stands, nothing sent (Modbus::Link::listen): what arrives
// is kept for overheard(). True where anything arrived.
bool listen(Sensor& sensor, double seconds);
// The answers the record's link kept since the last call (Modbus::Overheard), oldest first.
std::vector<Heard> overheard(Sensor& sensor);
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
  double slowest;     // the longest its confirming answers took, in seconds
};

// Follows up `first`, heard at order[at]: confirms it there, or traces it back among `recent`.
// When settled, the record holds the sender's settings with the time-out to read on with, and
// one line on its output says so where the answer came late. Nothing when it cannot be settled;
// the record then holds the settings of the last re-read.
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

// The record's link asks a read again after another device's answer (Link::
// setRereadAfterStrangers) for the object's lifetime; off again after it.
class RereadAfterStrangers {
 public:
  explicit RereadAfterStrangers(const Sensor& sensor);
  ~RereadAfterStrangers();
  RereadAfterStrangers(const RereadAfterStrangers&) = delete;
  RereadAfterStrangers& operator=(const RereadAfterStrangers&) = delete;

 private:
  const Sensor& sensor_;
};

// "40 ms".
std::string millisecondsText(double seconds);

}  // namespace SupportFunctions::detail
