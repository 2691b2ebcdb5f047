#include "app/SensorLine.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "common/Text.h"
#include "sensor/AccessCodeParameters.h"
#include "sensor/BatchRead.h"
#include "sensor/ParameterGroups.h"
#include "sensor/ParameterRecipe.h"
#include "sensor/SensorValue.h"
#include "sensor/ValueRules.h"
#include "settings/Settings.h"

namespace GUI {

using ClassDefinition::ParameterRecipe;
using Modbus::RegisterValue;

namespace {

std::string causeOf(const std::exception& failure) {
  if (const auto* parameter = dynamic_cast<const ClassDefinition::ParameterError*>(&failure))
    if (const auto& cause = parameter->lineCause()) return Text::escapeControl(cause->what());
  return Text::escapeControl(failure.what());
}

}  // namespace

std::string shownValue(const RegisterValue& value) {
  const std::string text = Text::escapeControl(Modbus::toText(value));
  return std::holds_alternative<std::string>(value) ? '"' + text + '"' : text;
}

std::vector<ParameterInfo> parameterList(const XMLReadDD::Description& dd) {
  const XMLReadDD::TextColumn ids = dd.getAllZandelname();
  std::vector<ParameterInfo> list;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!ids[i] || ClassDefinition::isAccessCodeParameter(ids[i])) continue;
    const std::string& id = *ids[i];
    // A parameter whose Name is that of an access-code parameter is one too.
    if (ClassDefinition::isAccessCodeParameter(dd.getParameterAttribute(id, "ModbusOptions", "ZandelName")))
      continue;
    ParameterInfo info;
    info.position = i;
    info.id = id;
    try {
      const ParameterRecipe recipe = ClassDefinition::recipeOf(dd, id);
      info.type = recipe.typeName();
      info.min = recipe.min.value_or("");
      info.max = recipe.max.value_or("");
      info.writable = recipe.writable();
    } catch (const std::exception&) {
      info.writable = false;  // a parameter whose protection is unknown is never writable
    }
    info.name = dd.getParameterAttributeZandel(id, nullptr, "Name").value_or("");
    info.group = ClassDefinition::parameterGroup(id);
    info.processValue = ClassDefinition::isProcessValue(id);
    list.push_back(std::move(info));
  }
  // Grouped, the groups in the order they first appear, each in the description's order.
  std::map<std::string, std::size_t> firstSeen;
  for (const ParameterInfo& info : list) firstSeen.emplace(info.group, firstSeen.size());
  std::stable_sort(list.begin(), list.end(), [&firstSeen](const auto& a, const auto& b) {
    return firstSeen.at(a.group) < firstSeen.at(b.group);
  });
  return list;
}

SensorLine::Own::Own(const SensorTarget& target)
    : sensor(target.dd, target.link.comport, target.link.MBadress, link) {
  const Modbus::LinkSettings& s = target.link;
  sensor.setOutput([](std::string_view) {});
  sensor.ConfigMB(s.MBadress, s.baudrate, s.parity, s.stopbits, s.byteorder, s.MBTimeout);
}

SensorLine::Own::~Own() {
  link.disconnect();
}

SensorLine::SensorLine(const SensorTarget& target)
    : target_(target), description_(XMLReadDD::Description::open(target.dd)) {
  parameters_ = parameterList(description_);
  own_ = std::make_unique<Own>(target_);
}

SensorLine::~SensorLine() = default;

std::vector<std::size_t> SensorLine::processValues() const {
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < parameters_.size(); ++i)
    if (parameters_[i].processValue) rows.push_back(i);
  return rows;
}

SensorHeader SensorLine::header() {
  SensorHeader header;
  header.identity = target_.identity;
  try {
    const ClassDefinition::ConnectResult connected = own_->sensor.connectSensor();
    header.family = connected.family;
    if (connected.serialNumber) {
      const std::string serialId = connected.family == "RTA" ? "MB_INFO_SERIALNUMBER" : "Serial Number";
      header.serialNumber = Text::escapeControl(Modbus::toText(ClassDefinition::meantValue(
          ClassDefinition::parameterType(description_, serialId), *connected.serialNumber,
          target_.link.byteorder)));
    } else {
      header.failure = connected.lineFailure ? Text::escapeControl(connected.lineFailure->what())
                                             : std::string("the serial number could not be read");
    }
  } catch (const std::exception& e) {
    header.failure = causeOf(e);
  }
  return header;
}

Reading SensorLine::read(const std::vector<std::size_t>& rows) {
  Reading reading;
  reading.values.resize(rows.size());
  const XMLReadDD::TextColumn ids = description_.getAllZandelname();
  std::vector<bool> wanted(ids.size(), false);
  for (const std::size_t row : rows) wanted.at(parameters_.at(row).position) = true;
  try {
    const ClassDefinition::ParameterValues values = ClassDefinition::readParameters(
        own_->sensor, description_, ids, wanted, ClassDefinition::ReadMode::Batched, {});
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const ParameterInfo& info = parameters_[rows[i]];
      if (const auto& value = values.at(info.position))
        reading.values[i] = ClassDefinition::meantValue(info.type, *value, target_.link.byteorder);
    }
  } catch (const ClassDefinition::ParameterReadError& failure) {
    reading.failure = failure.lineFailure() ? Text::escapeControl(failure.lineFailure()->what())
                                            : causeOf(failure);
  } catch (const std::exception& failure) {
    reading.failure = causeOf(failure);
  }
  reading.at = std::chrono::system_clock::now();
  return reading;
}

WriteResult SensorLine::write(std::size_t row, const std::string& text) {
  WriteResult result;
  const ParameterInfo& info = parameters_.at(row);
  if (!info.writable) {
    result.message = "not written: the description marks it read-only";
    return result;
  }
  ParameterRecipe recipe;
  RegisterValue value;
  try {
    recipe = ClassDefinition::recipeOf(description_, info.id);
    value = ClassDefinition::parseValueFor(recipe, text);
  } catch (const std::exception& e) {
    result.message = "not written: " + Text::escapeControl(e.what());
    return result;
  }
  const std::string type = recipe.typeName();
  try {
    result.sent = true;
    own_->sensor.WriteMB(info.id, ClassDefinition::wireValue(type, value, target_.link.byteorder,
                                                             recipe.textRegisters().value_or(-1)));
  } catch (const std::exception& e) {
    result.message = "writing failed: " + causeOf(e);
    return result;
  }
  try {
    result.held = ClassDefinition::meantValue(type, own_->sensor.ReadMB(info.id), target_.link.byteorder);
  } catch (const std::exception& e) {
    result.message = "written, but it cannot be read back: " + causeOf(e);
    return result;
  }
  result.took = ClassDefinition::writeTook(recipe, value, *result.held);
  result.message = result.took ? "written and read back"
                               : "did not take: it holds " + shownValue(*result.held) +
                                     " (is it writable at the sensor's access level?)";
  return result;
}

std::string SensorLine::enterLevel(const std::string& level, std::optional<long> typed) {
  using Outcome = ClassDefinition::AccessLevelResult::Outcome;
  ClassDefinition::AccessLevelResult result;
  try {
    result = typed ? own_->sensor.enterAccessCode(*typed) : own_->sensor.enterAccessLevel(level);
  } catch (const std::exception& e) {
    // The settings' messages name the setting, never a code.
    return Text::escapeControl(e.what());
  }
  const std::string shown = level == "Maintenace" ? "Maintenance" : level;
  switch (result.outcome) {
    case Outcome::Reached:
      return "Set to " + shown;
    case Outcome::Refused:
      return "The sensor refused the code for " + shown + " (a wrong code?)";
    case Outcome::LineFailed:
      return "No " + shown + " level: " +
             (result.lineFailure ? Text::escapeControl(result.lineFailure->what()) : std::string("the line failed"));
    case Outcome::NoParameter:
      return "The description has no access-code parameter";
    case Outcome::NotWritable:
      return "The description's access-code parameter cannot be written";
  }
  return {};
}

}  // namespace GUI
