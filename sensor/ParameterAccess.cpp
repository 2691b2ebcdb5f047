// ReadMB, WriteMB and Connect: a parameter identifier becomes register address, data type and
// count through the device description, then one typed transfer of the link.

#include "sensor/ParameterAccess.h"

#include <exception>
#include <limits>
#include <optional>

#include "common/Numbers.h"
#include "common/Text.h"
#include "dd/ZandelNames.h"
#include "link/Modbus.h"
#include "sensor/ClassDefinition.h"

namespace ClassDefinition {
namespace {

using XMLReadDD::Description;
using XMLReadDD::OptionalText;
using Lookup = OptionalText (Description::*)(const std::string&, const char*,
                                             const std::string&) const;
constexpr Lookup kByIdentifier = &Description::getParameterAttributeZandel;
constexpr Lookup kByName = &Description::getParameterAttribute;

// What the description says about one parameter; each text unchanged or no value.
struct Recipe {
  std::string key;
  OptionalText address;
  OptionalText type;
  OptionalText length;
  OptionalText size;
};

const OptionalText kCountOne{"1"};
const OptionalText kCountZero{"0"};

Recipe lookUpForWrite(const Description& dd, Lookup lookup, const std::string& key) {
  Recipe recipe{key, {}, {}, {}, {}};
  recipe.address = (dd.*lookup)(key, "ModbusOptions", "Address");
  recipe.type = (dd.*lookup)(key, nullptr, "Type");
  recipe.length = (dd.*lookup)(key, "Properties", "Length");
  return recipe;
}

Recipe lookUpForRead(const Description& dd, Lookup lookup, const std::string& key) {
  Recipe recipe = lookUpForWrite(dd, lookup, key);
  recipe.size = (dd.*lookup)(key, "Properties", "Size");
  return recipe;
}

// No type: a name none of the link's data types has, so one plain register is transferred.
std::string typeName(const Recipe& recipe) {
  return recipe.type.value_or(std::string{});
}

// Register addresses and counts: an optional sign and decimal digits, blanks around allowed.
long wholeNumber(const OptionalText& text, const char* what, const std::string& key) {
  const std::string name = Text::escapeControl(key);
  if (!text) throw ParameterError("parameter \"" + name + "\": no " + what);
  const auto number = Numbers::parseWhole(*text);
  if (number && *number >= std::numeric_limits<long>::min() &&
      *number <= std::numeric_limits<long>::max()) {
    return static_cast<long>(*number);
  }
  throw ParameterError("parameter \"" + name + "\": " + what + " \"" + Text::escapeControl(*text) +
                       "\" is not a whole number");
}

// The last failure of the line met by the attempts of one resolution step.
using LineFailure = std::optional<Modbus::LinkError>;

void remember(LineFailure& lineFailure, const std::exception& failure) {
  const auto* link = dynamic_cast<const Modbus::LinkError*>(&failure);
  if (link != nullptr && link->fromTheLine()) lineFailure = *link;
}

// One attempt; a failed conversion ends it before any bus transaction.
Modbus::RegisterValue readAttempt(const Sensor& sensor, const Recipe& recipe,
                                  const OptionalText& count) {
  const std::string type = typeName(recipe);
  const long address = wholeNumber(recipe.address, "register address", recipe.key);
  const long registers = wholeNumber(count, "register count", recipe.key);
  return detail::transferRead(sensor, type, address, registers);
}

void writeAttempt(const Sensor& sensor, const Recipe& recipe, const OptionalText& count,
                  const Modbus::RegisterValue& value) {
  const std::string type = typeName(recipe);
  const long address = wholeNumber(recipe.address, "register address", recipe.key);
  const long registers = wholeNumber(count, "register count", recipe.key);
  detail::transferWrite(sensor, type, address, registers, value);
}

// Whether a write with count 0 sends other registers than one with the parameter's length: only
// for a type whose register count follows the count, and only where the counts differ.
bool secondWriteDiffers(const Recipe& recipe) {
  if (!Modbus::writeUsesCount(typeName(recipe))) return false;
  if (!recipe.length) return true;
  const auto length = Numbers::parseWhole(*recipe.length);
  if (!length) return true;
  return Modbus::registerCount(static_cast<double>(*length)) != Modbus::registerCount(0.0);
}

// Count Size, then Length, then 1; only the failure of the last attempt reaches the caller.
Modbus::RegisterValue readWithFallbacks(const Sensor& sensor, const Recipe& recipe,
                                        LineFailure& lineFailure) {
  for (const OptionalText* count : {&recipe.size, &recipe.length}) {
    try {
      return readAttempt(sensor, recipe, *count);
    } catch (const std::exception& failure) {
      remember(lineFailure, failure);
    }
  }
  try {
    return readAttempt(sensor, recipe, kCountOne);
  } catch (const std::exception& failure) {
    remember(lineFailure, failure);
    throw;
  }
}

// The family probe: the RTA serial-number parameter with an address that is a whole number.
std::optional<Recipe> rtaSerialNumber(const Description& dd) {
  try {
    Recipe recipe =
        lookUpForWrite(dd, kByIdentifier, ZandelNames::PreDefZandelNameRTA.SERIALNUMBER);
    (void)wholeNumber(recipe.address, "register address", recipe.key);
    return recipe;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

namespace detail {

void applyLinkSettings(const Sensor& sensor) {
  if (sensor.hasOwnLink()) {
    sensor.link().configure(sensor.linkSettings());
    return;
  }
  Modbus::Config(sensor.Comport.get(), sensor.Address, sensor.Baudrate, sensor.Parity.get(),
                 sensor.StopBits.get(), sensor.ByteOrder.get(), sensor.MBTimeout);
}

void applyRecord(const Sensor& sensor) {
  applyLinkSettings(sensor);
  if (!sensor.hasOwnLink()) XMLReadDD::setDDlocation(sensor.DDLocation.get());
}

XMLReadDD::Description description(const Sensor& sensor) {
  return XMLReadDD::Description::open(sensor.DDLocation.get());
}

Modbus::RegisterValue transferRead(const Sensor& sensor, const std::string& type, long address,
                                   long count) {
  return sensor.link().read(type, address, count);
}

void transferWrite(const Sensor& sensor, const std::string& type, long address, long count,
                   const Modbus::RegisterValue& value) {
  sensor.link().write(type, address, count, value);
}

Modbus::RegisterValue readEntry(Sensor& sensor, const std::optional<std::string>& identifier) {
  if (identifier) return sensor.ReadMB(*identifier);
  // Like every read, this one leaves the record's settings in force, though it sends nothing.
  applyRecord(sensor);
  throw ParameterError("a parameter without identifier cannot be read");
}

}  // namespace detail

RegisterValue Sensor::ReadMB(const std::string& ZandelName) {
  detail::applyRecord(*this);
  LineFailure lineFailure;
  const Description dd = detail::description(*this);  // one reading for both lookups
  try {
    return readWithFallbacks(*this, lookUpForRead(dd, kByIdentifier, ZandelName), lineFailure);
  } catch (const std::exception&) {
    // Not an identifier after all (or not readable with it): try it as a parameter name.
  }
  try {
    return readWithFallbacks(*this, lookUpForRead(dd, kByName, ZandelName), lineFailure);
  } catch (const ParameterError& failure) {
    // No parameter of that name either; if the line failed before, that is what went wrong.
    if (lineFailure && !failure.lineCause()) throw ParameterError(failure.what(), lineFailure);
    throw;
  }
}

// The second attempt (count 0) is made only where its request would differ from the first's:
// after a first attempt that never reached the line, or for a type whose registers follow the
// count. The same write is never sent twice: after a time-out or a garbled answer the sensor may
// have carried out the first (a reset, an access code).
void Sensor::WriteMB(const std::string& ZandelName, const RegisterValue& ModbusData) {
  detail::applyRecord(*this);
  const Recipe recipe = lookUpForWrite(detail::description(*this), kByIdentifier, ZandelName);
  LineFailure lineFailure;
  try {
    writeAttempt(*this, recipe, recipe.length, ModbusData);
    return;
  } catch (const std::exception& failure) {
    remember(lineFailure, failure);
    if (lineFailure && !secondWriteDiffers(recipe)) throw *lineFailure;
  }
  try {
    writeAttempt(*this, recipe, kCountZero, ModbusData);
  } catch (const std::exception& failure) {
    // A second attempt refused before it reached the line says less than the line's failure.
    const auto* link = dynamic_cast<const Modbus::LinkError*>(&failure);
    if (lineFailure && (link == nullptr || !link->fromTheLine())) throw *lineFailure;
    throw;
  }
}

void Sensor::Connect() {
  detail::applyRecord(*this);
  const Description dd = detail::description(*this);
  const std::optional<Recipe> rta = rtaSerialNumber(dd);
  // Nothing checks that the NPX lookups found the parameter: the read below tells.
  const Recipe serialNumber =
      rta ? *rta : lookUpForWrite(dd, kByIdentifier, ZandelNames::PreDefZandelNameNPX.SerialNumber);
  Device = rta ? "RTA" : "NPX";
  try {
    const RegisterValue value = readAttempt(*this, serialNumber, serialNumber.length);
    writeLine("Sensor connected: " + Modbus::toText(value));
  } catch (const std::exception&) {
    writeLine("Error - sensor not connected");
  }
}

}  // namespace ClassDefinition
