// ReadMB, WriteMB and Connect: a parameter identifier becomes register address, data type and
// count through the device description, then one typed transfer of the link.

#include "sensor/ParameterAccess.h"

#include <exception>
#include <optional>

#include "common/DiagnosticOutput.h"
#include "dd/XMLReadDD.h"
#include "dd/ZandelNames.h"
#include "link/Modbus.h"
#include "sensor/ClassDefinition.h"
#include "sensor/WholeNumber.h"

namespace ClassDefinition {
namespace {

using XMLReadDD::OptionalText;
using Lookup = OptionalText (*)(const std::string&, const char*, const std::string&);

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

// The lookup order matters: a description that cannot be read fails at the first of them.
Recipe lookUpForWrite(Lookup lookup, const std::string& key) {
  Recipe recipe{key, {}, {}, {}, {}};
  recipe.address = lookup(key, "ModbusOptions", "Address");
  recipe.type = lookup(key, nullptr, "Type");
  recipe.length = lookup(key, "Properties", "Length");
  return recipe;
}

Recipe lookUpForRead(Lookup lookup, const std::string& key) {
  Recipe recipe = lookUpForWrite(lookup, key);
  recipe.size = lookup(key, "Properties", "Size");
  return recipe;
}

// No type: a name none of the link's data types has, so one plain register is transferred.
std::string typeName(const Recipe& recipe) {
  return recipe.type.value_or(std::string{});
}

long wholeNumber(const OptionalText& text, const char* what, const std::string& key) {
  if (!text) throw ParameterError("parameter \"" + key + "\": no " + what);
  if (auto number = parseWholeNumber(*text)) return *number;
  throw ParameterError("parameter \"" + key + "\": " + what + " \"" + *text +
                       "\" is not a whole number");
}

// One attempt; a failed conversion ends it before any bus transaction.
Modbus::RegisterValue readAttempt(const Recipe& recipe, const OptionalText& count) {
  const std::string type = typeName(recipe);
  const long address = wholeNumber(recipe.address, "register address", recipe.key);
  const long registers = wholeNumber(count, "register count", recipe.key);
  return Modbus::Read(type, address, registers);
}

void writeAttempt(const Recipe& recipe, const OptionalText& count,
                  const Modbus::RegisterValue& value) {
  const std::string type = typeName(recipe);
  const long address = wholeNumber(recipe.address, "register address", recipe.key);
  const long registers = wholeNumber(count, "register count", recipe.key);
  Modbus::Write(type, address, registers, value);
}

// Count Size, then Length, then 1; only the failure of the last attempt reaches the caller.
Modbus::RegisterValue readWithFallbacks(const Recipe& recipe) {
  try {
    return readAttempt(recipe, recipe.size);
  } catch (const std::exception&) {
  }
  try {
    return readAttempt(recipe, recipe.length);
  } catch (const std::exception&) {
  }
  return readAttempt(recipe, kCountOne);
}

// The family probe: the RTA serial-number parameter with an address that is a whole number.
std::optional<Recipe> rtaSerialNumber() {
  try {
    Recipe recipe = lookUpForWrite(XMLReadDD::getParameterAttributeZandel,
                                   ZandelNames::PreDefZandelNameRTA.SERIALNUMBER);
    (void)wholeNumber(recipe.address, "register address", recipe.key);
    return recipe;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

namespace detail {

void applyRecord(const Sensor& sensor) {
  Modbus::Config(sensor.Comport.get(), sensor.Address, sensor.Baudrate, sensor.Parity.get(),
                 sensor.StopBits.get(), sensor.ByteOrder.get(), sensor.MBTimeout);
  XMLReadDD::setDDlocation(sensor.DDLocation.get());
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
  try {
    return readWithFallbacks(lookUpForRead(XMLReadDD::getParameterAttributeZandel, ZandelName));
  } catch (const std::exception&) {
    // Not an identifier after all (or not readable with it): try it as a parameter name.
  }
  return readWithFallbacks(lookUpForRead(XMLReadDD::getParameterAttribute, ZandelName));
}

void Sensor::WriteMB(const std::string& ZandelName, const RegisterValue& ModbusData) {
  detail::applyRecord(*this);
  const Recipe recipe = lookUpForWrite(XMLReadDD::getParameterAttributeZandel, ZandelName);
  try {
    writeAttempt(recipe, recipe.length, ModbusData);
    return;
  } catch (const std::exception&) {
  }
  writeAttempt(recipe, kCountZero, ModbusData);
}

void Sensor::Connect() {
  detail::applyRecord(*this);
  const std::optional<Recipe> rta = rtaSerialNumber();
  // Nothing checks that the NPX lookups found the parameter: the read below tells.
  const Recipe serialNumber = rta ? *rta
                                  : lookUpForWrite(XMLReadDD::getParameterAttributeZandel,
                                                   ZandelNames::PreDefZandelNameNPX.SerialNumber);
  Device = rta ? "RTA" : "NPX";
  try {
    const RegisterValue value = readAttempt(serialNumber, serialNumber.length);
    Diagnostics::writeLine("Sensor connected: " + Modbus::toText(value));
  } catch (const std::exception&) {
    Diagnostics::writeLine("Error - sensor not connected");
  }
}

}  // namespace ClassDefinition
