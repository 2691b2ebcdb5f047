/*
 * Turns rounds of reads into what the window shows: a trend of numbers for each watched row, a
 * status text, and a yes or no for the table's filter. The trend and the line state are fed the
 * same Reading, and neither takes a lock, so a caller keeps each to one thread.
 */
#include "app/SensorState.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <variant>

namespace GUI {

namespace {

std::optional<double> numberOf(const Modbus::RegisterValue& value) {
  if (const double* number = std::get_if<double>(&value)) return *number;
  if (const std::int64_t* whole = std::get_if<std::int64_t>(&value)) return double(*whole);
  return std::nullopt;
}

QDateTime local(std::chrono::system_clock::time_point at) {
  return QDateTime::fromMSecsSinceEpoch(
      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
}

}  // namespace

void Trend::add(const Reading& reading) {
  if (paused_) return;
  for (std::size_t i = 0; i < series_.size() && i < reading.values.size(); ++i) {
    if (!reading.values[i]) continue;
    if (const auto number = numberOf(*reading.values[i])) series_[i].push_back({reading.at, *number});
  }
  // The cut is measured from this round, not from the clock, and is made even for a series that
  // got no number: a round at 14:10:05 drops points from before 14:00:05.
  for (auto& points : series_)
    while (!points.empty() && points.front().at < reading.at - kTrendSpan) points.pop_front();
}

void LineState::add(const Reading& reading) {
  if (reading.failure) {
    // lastGood_ stays as it was, so text() can give both the cause and the last good time.
    failure_ = reading.failure;
    return;
  }
  failure_.reset();
  lastGood_ = reading.at;
}

std::string LineState::text() const {
  const std::string last = lastGood_ ? "Last good read " + timeOfDay(*lastGood_) : "No good read yet";
  if (!failure_) return last;
  return "Failing: " + *failure_ + ". " + last;
}

std::string timeOfDay(std::chrono::system_clock::time_point at) {
  return local(at).toString("HH:mm:ss").toStdString();
}

bool rowMatches(const ParameterInfo& info, const std::string& filter) {
  const QString haystack = QString::fromStdString(info.id + '\n' + info.name + '\n' + info.group);
  const QStringList words = QString::fromStdString(filter).split(' ', Qt::SkipEmptyParts);
  for (const QString& word : words)
    if (!haystack.contains(word, Qt::CaseInsensitive)) return false;
  return true;
}

}  // namespace GUI
