#pragma once
// What the sensor window decides, apart from its widgets: the trend's points over the last ten
// minutes, the line's state (last good read, the failure's cause, recovery), and the filter of the
// parameter table.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/SensorLine.h"

namespace GUI {

inline constexpr std::chrono::minutes kTrendSpan{10};

struct TrendPoint {
  std::chrono::system_clock::time_point at;
  double value;
};

// The numeric values of the rounds, one series per row watched; points older than kTrendSpan
// before the newest round are dropped.
class Trend {
 public:
  explicit Trend(std::size_t series) : series_(series) {}
  // Adds the numbers of `reading` (texts and failed reads add nothing). Nothing while paused.
  void add(const Reading& reading);
  void pause(bool paused) { paused_ = paused; }
  bool paused() const { return paused_; }
  const std::deque<TrendPoint>& points(std::size_t series) const { return series_.at(series); }
  std::size_t seriesCount() const { return series_.size(); }

 private:
  std::vector<std::deque<TrendPoint>> series_;
  bool paused_ = false;
};

// The line as the status shows it.
class LineState {
 public:
  void add(const Reading& reading);
  bool failing() const { return failure_.has_value(); }
  const std::optional<std::chrono::system_clock::time_point>& lastGood() const { return lastGood_; }
  // "Last good read 14:03:07" or "Failing since ...: <cause>. Last good read ..."
  std::string text() const;

 private:
  std::optional<std::chrono::system_clock::time_point> lastGood_;
  std::optional<std::string> failure_;
};

// The local time of day "14:03:07".
std::string timeOfDay(std::chrono::system_clock::time_point at);

// Whether a parameter row shows for a filter typed into the table's field: every word of it
// (letter case aside) is found in the identifier, the name or the group.
bool rowMatches(const ParameterInfo& info, const std::string& filter);

}  // namespace GUI
