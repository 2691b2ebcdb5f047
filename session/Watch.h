#pragma once
// Watching a sensor's values: which parameters, one round of reads (batched where registers are
// adjacent, as backups are), the lowest and highest values seen, and the CSV row of a round. The
// front ends draw the rounds; nothing here prints.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "dd/XMLReadDD.h"
#include "link/RegisterValue.h"

namespace Work {

class Session;

// The process values the description holds, in this order: density, temperature, then pressure,
// viscosity and concentration where present (the family's process group).
std::vector<std::string> processValues(const XMLReadDD::Description& description);

// Why `id` cannot be watched (no such parameter, or a secret one), as a sentence; no value where
// it can.
std::optional<std::string> unwatchable(const XMLReadDD::Description& description,
                                       const std::string& id);

struct Reading {
  std::optional<Modbus::RegisterValue> value;  // as the sensor means it; none where it failed
  std::string failure;                         // why not (plain)
};

struct Round {
  std::chrono::system_clock::time_point at;
  std::vector<Reading> readings;  // one per watched parameter
};

// What was seen of one parameter over the rounds.
struct Seen {
  std::optional<double> lowest, highest;  // numbers only
  std::optional<Modbus::RegisterValue> last;
  std::optional<std::chrono::system_clock::time_point> lastGood;
};

class Watch {
 public:
  // `ids`: checked with unwatchable. The session must be open.
  Watch(Session& session, std::vector<std::string> ids);

  // One round: every parameter read (together where adjacent); a parameter that cannot be read
  // has its cause, the others their values.
  Round readRound();

  const std::vector<std::string>& ids() const { return ids_; }
  const std::vector<Seen>& seen() const { return seen_; }

 private:
  Session& session_;
  std::vector<std::string> ids_;
  XMLReadDD::TextColumn column_;
  std::vector<Seen> seen_;
};

// The CSV header ("time" and one column per parameter) and the row of a round: an ISO 8601 time
// stamp, then each value, or its failure's cause in brackets. Lines end in CRLF (RFC 4180).
std::string csvHeader(const std::vector<std::string>& ids);
std::string csvRow(const Round& round);

// The time of the next round of a watch that started at `start` with rounds every `interval`,
// after a round that ended at `now`: the next slot of the schedule, so that a slow round does not
// shift the later ones (a slot already past is skipped).
std::chrono::steady_clock::time_point nextRound(std::chrono::steady_clock::time_point start,
                                                std::chrono::milliseconds interval,
                                                std::chrono::steady_clock::time_point now);

}  // namespace Work
