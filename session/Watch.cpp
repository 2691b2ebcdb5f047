/*
 * Reads a chosen set of parameters round after round, keeps the last, lowest and highest value of
 * each, and renders rounds as CSV. Candidates come from the description, and unwatchable gives the
 * reason to refuse an identifier. Readings, statistics and CSV columns share the order of the ids,
 * so one index serves them all. nextRound gives the time of the following round.
 */
#include "session/Watch.h"

#include <algorithm>

#include "common/Text.h"
#include "dd/ZandelNames.h"
#include "sensor/BatchRead.h"
#include "sensor/SensorValue.h"
#include "session/Csv.h"
#include "session/SensorFile.h"
#include "session/Session.h"

namespace Work {

namespace {

bool present(const XMLReadDD::Description& dd, const std::string& id) {
  return dd.getParameterAttributeZandel(id, "ModbusOptions", "Address").has_value();
}

// Text has no number, so such a parameter gets a last value but no lowest or highest.
std::optional<double> numberOf(const Modbus::RegisterValue& value) {
  if (const auto* whole = std::get_if<std::int64_t>(&value)) return static_cast<double>(*whole);
  if (const auto* fraction = std::get_if<double>(&value)) return *fraction;
  return std::nullopt;
}

}  // namespace

// Names of both families are tried, and the description decides which stay. The candidates' order
// is the order of the result.
std::vector<std::string> processValues(const XMLReadDD::Description& description) {
  const auto& npx = ZandelNames::PreDefZandelNameNPX;
  const auto& rta = ZandelNames::PreDefZandelNameRTA;
  const std::vector<std::string> candidates{
      npx.Density,     rta.DENSITY,      npx.Temperature,  rta.TEMPERATURE,   npx.Pressure,
      rta.PRESSURE,    rta.DYNVISCOSITY, rta.KINVISCOSITY, npx.Concentration, rta.CONCENTRATION};
  std::vector<std::string> ids;
  for (const std::string& id : candidates)
    if (present(description, id)) ids.push_back(id);
  return ids;
}

// No value means the parameter can be watched. Watch takes its ids untested, so this belongs
// before its construction.
std::optional<std::string> unwatchable(const XMLReadDD::Description& description,
                                       const std::string& id) {
  if (!present(description, id))
    return "No parameter \"" + id + "\" in the description (watch takes identifiers)";
  if (isSecretParameter(description, id))
    return "The parameter \"" + id + "\" is not shown: access codes are entered through it";
  return std::nullopt;
}

// seen_ is sized from the member ids_, as the argument has been moved from by then; ids_ must
// therefore be declared before seen_.
Watch::Watch(Session& session, std::vector<std::string> ids)
    : session_(session), ids_(std::move(ids)), seen_(ids_.size()) {
  for (const std::string& id : ids_) column_.push_back(id);
}

Round Watch::readRound() {
  Round round;
  round.readings.resize(ids_.size());
  ClassDefinition::Sensor& sensor = session_.sensor();
  const XMLReadDD::Description& dd = session_.description();
  std::vector<std::optional<Modbus::RegisterValue>> raw(ids_.size());
  try {
    const ClassDefinition::ParameterValues values = ClassDefinition::readParameters(
        sensor, dd, column_, std::vector<bool>(ids_.size(), true), ClassDefinition::ReadMode::Batched,
        {});
    // Reached only when the whole batch succeeded; a ParameterReadError leaves raw empty for the
    // single reads below.
    for (std::size_t i = 0; i < ids_.size(); ++i) raw[i] = values[i];
  } catch (const ClassDefinition::ParameterReadError&) {
    // One of them cannot be read: each on its own, so that the others still show.
    for (std::size_t i = 0; i < ids_.size(); ++i) {
      try {
        raw[i] = sensor.ReadMB(ids_[i]);
      } catch (const std::exception& e) {
        round.readings[i].failure = failureText(e);
      }
    }
  }
  // One time, taken after the last read, stands for every reading of the round.
  round.at = std::chrono::system_clock::now();
  for (std::size_t i = 0; i < ids_.size(); ++i) {
    // A failed reading leaves its Seen untouched, so last and lastGood still tell of the latest
    // success.
    if (!raw[i]) continue;
    const Modbus::RegisterValue meant = ClassDefinition::meantValue(
        ClassDefinition::parameterType(dd, ids_[i]), *raw[i], session_.byteOrder());
    round.readings[i].value = meant;
    Seen& seen = seen_[i];
    seen.last = meant;
    seen.lastGood = round.at;
    if (const auto number = numberOf(meant)) {
      seen.lowest = seen.lowest ? std::min(*seen.lowest, *number) : *number;
      seen.highest = seen.highest ? std::max(*seen.highest, *number) : *number;
    }
  }
  return round;
}

std::string csvHeader(const std::vector<std::string>& ids) {
  std::string line = "time";
  for (const std::string& id : ids) line += "," + csvField(Text::escapeControl(id));
  return line + "\r\n";
}

std::string csvRow(const Round& round) {
  std::string line = isoTime(round.at, true);
  for (const Reading& reading : round.readings) {
    line += ',';
    // A failure stands in parentheses in its value's column, so the row keeps its width.
    if (reading.value)
      line += csvField(Text::escapeControl(Modbus::toText(*reading.value)),
                       !std::holds_alternative<std::string>(*reading.value));
    else
      line += csvField("(" + Text::escapeControl(reading.failure) + ")");
  }
  return line + "\r\n";
}

std::chrono::steady_clock::time_point nextRound(std::chrono::steady_clock::time_point start,
                                                std::chrono::milliseconds interval,
                                                std::chrono::steady_clock::time_point now) {
  // Also keeps a zero interval out of the division below.
  if (interval.count() <= 0) return now;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start);
  // Rounds stay on a grid counted from start, so slow reads cause no drift and missed rounds are
  // skipped. With an interval of 1000 ms and 2300 ms elapsed, 2300 / 1000 gives 2 and the next
  // round is at 3000; at exactly 2000 it is also 3000.
  return start + interval * (elapsed / interval + 1);
}

}  // namespace Work
