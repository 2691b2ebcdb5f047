#include "sensor/ParameterAccess.h"

#include <exception>
#include <limits>
#include <optional>

#include "common/Numbers.h"
#include "common/Text.h"
#include "dd/ZandelNames.h"
#include "link/Modbus.h"
#include "sensor/ClassDefinition.h"
#include "sensor/ParameterRecipe.h"

namespace ClassDefinition {
namespace {

using XMLReadDD::Description;

// The last failure of the line met by the attempts of one resolution step.
using LineFailure = std::optional<Modbus::LinkError>;

void remember(LineFailure& lineFailure, const std::exception& failure) {
  const auto* link = dynamic_cast<const Modbus::LinkError*>(&failure);
  if (link != nullptr && link->fromTheLine()) lineFailure = *link;
}

// One attempt; a failed conversion ends it before any bus transaction.
Modbus::RegisterValue readAttempt(const Sensor& sensor, const ParameterRecipe& recipe,
                                  const OptionalText& count) {
  const long address = wholeNumber(recipe.address, "register address", recipe.key);
  const long registers = wholeNumber(count, "register count", recipe.key);
  return detail::transferRead(sensor, recipe.typeName(), address, registers);
}

void writeAttempt(const Sensor& sensor, const ParameterRecipe& recipe, const OptionalText& count,
                  const Modbus::RegisterValue& value) {
  const long address = wholeNumber(recipe.address, "register address", recipe.key);
  const long registers = wholeNumber(count, "register count", recipe.key);
  detail::transferWrite(sensor, recipe.typeName(), address, registers, value);
}

// Only the failure of the last attempt reaches the caller.
Modbus::RegisterValue readWithFallbacks(const Sensor& sensor, const ParameterRecipe& recipe,
                                        LineFailure& lineFailure) {
  const auto counts = recipe.readCounts();
  for (std::size_t attempt = 0;; ++attempt) {
    try {
      return readAttempt(sensor, recipe, counts[attempt]);
    } catch (const std::exception& failure) {
      remember(lineFailure, failure);
      if (attempt + 1 == counts.size()) throw;
    }
  }
}

// The family probe: the RTA serial-number parameter with an address that is a whole number.
std::optional<ParameterRecipe> rtaSerialNumber(const Description& dd) {
  try {
    ParameterRecipe recipe = recipeOf(dd, ZandelNames::PreDefZandelNameRTA.SERIALNUMBER);
    if (wholeNumber(recipe.address)) return recipe;
  } catch (const std::exception&) {
    // A lookup the description cannot answer: not the RTA family's parameter.
  }
  return std::nullopt;
}

}  // namespace

namespace detail {

void applyRecord(const Sensor& sensor) {
  sensor.applyLinkSettings();
  sensor.selectDescription();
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
    return readWithFallbacks(*this, recipeOf(dd, ZandelName, FindBy::Identifier), lineFailure);
  } catch (const std::exception&) {
    // Not an identifier after all (or not readable with it): try it as a parameter name.
  }
  try {
    return readWithFallbacks(*this, recipeOf(dd, ZandelName, FindBy::Name), lineFailure);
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
  const ParameterRecipe recipe = recipeOf(detail::description(*this), ZandelName);
  const auto counts = recipe.writeCounts();
  LineFailure lineFailure;
  try {
    writeAttempt(*this, recipe, counts[0], ModbusData);
    return;
  } catch (const std::exception& failure) {
    remember(lineFailure, failure);
    if (lineFailure && !recipe.secondWriteDiffers()) throw *lineFailure;
  }
  try {
    writeAttempt(*this, recipe, counts[1], ModbusData);
  } catch (const std::exception& failure) {
    // A second attempt refused before it reached the line says less than the line's failure.
    const auto* link = dynamic_cast<const Modbus::LinkError*>(&failure);
    if (lineFailure && (link == nullptr || !link->fromTheLine())) throw *lineFailure;
    throw;
  }
}

ConnectResult Sensor::connectSensor() {
  detail::applyRecord(*this);
  const Description dd = detail::description(*this);
  const std::optional<ParameterRecipe> rta = rtaSerialNumber(dd);
  // Nothing checks that the NPX lookups found the parameter: the read below tells.
  const ParameterRecipe serialNumber =
      rta ? *rta : recipeOf(dd, ZandelNames::PreDefZandelNameNPX.SerialNumber);
  ConnectResult result;
  result.family = rta ? "RTA" : "NPX";
  Device = result.family;
  try {
    result.serialNumber = readAttempt(*this, serialNumber, serialNumber.length);
  } catch (const std::exception& failure) {
    remember(result.lineFailure, failure);
  }
  return result;
}

void Sensor::Connect() {
  writeLine(Lines::connected(connectSensor()));
}

std::string Lines::connected(const ConnectResult& result) {
  if (!result.serialNumber) return "Error - sensor not connected";
  return "Sensor connected: " + Modbus::toText(*result.serialNumber);
}

}  // namespace ClassDefinition
