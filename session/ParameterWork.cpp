#include "session/ParameterWork.h"

#include <stdexcept>

#include "sensor/SensorValue.h"
#include "sensor/ValueRules.h"
#include "session/Session.h"

namespace Work {

namespace {

bool knownParameter(const XMLReadDD::Description& dd, const std::string& key) {
  return dd.getParameterAttributeZandel(key, "ModbusOptions", "Address").has_value() ||
         dd.getParameterAttribute(key, "ModbusOptions", "Address").has_value();
}

}  // namespace

ParameterRead readParameter(Session& session, const std::string& key) {
  ParameterRead read;
  const XMLReadDD::Description& dd = session.description();
  if (!knownParameter(dd, key)) {
    read.status = ParameterRead::Status::Unknown;
    return read;
  }
  if (isSecretParameter(dd, key)) {
    // What such a parameter holds may be the code last entered.
    read.status = ParameterRead::Status::Secret;
    return read;
  }
  try {
    // In byte orders 1 and 2 the sensor's registers come less significant byte first.
    read.value = ClassDefinition::meantValue(ClassDefinition::parameterType(dd, key),
                                             session.sensor().ReadMB(key), session.byteOrder());
    read.status = ParameterRead::Status::Read;
  } catch (const std::exception& e) {
    read.failure = failureText(e);
  }
  return read;
}

std::variant<PreparedWrite, WriteRefusal> prepareWrite(const XMLReadDD::Description& description,
                                                       const std::string& id,
                                                       const std::string& text) {
  using Kind = WriteRefusal::Kind;
  if (!description.getParameterAttributeZandel(id, "ModbusOptions", "Address"))
    return WriteRefusal{Kind::Unknown, "no parameter with the identifier \"" + id + "\""};
  // The sensor would refuse it, or worse, take it (the reference parameter of the byte-order
  // check is one).
  if (description.getParameterAttributeZandel(id, "Properties", "WriteLevel") ==
      std::string("false"))
    return WriteRefusal{Kind::ReadOnly, "the parameter \"" + id + "\" is read-only"};
  PreparedWrite write{id, ClassDefinition::recipeOf(description, id), {}};
  try {
    write.value = ClassDefinition::parseValueFor(write.parameter, text);
  } catch (const std::invalid_argument& e) {
    return WriteRefusal{Kind::BadValue, e.what()};
  }
  return write;
}

WriteOutcome writeParameter(Session& session, const PreparedWrite& write) {
  ClassDefinition::Sensor& sensor = session.sensor();
  const std::string type = write.parameter.typeName();
  const int byteOrder = session.byteOrder();
  sensor.WriteMB(write.id, ClassDefinition::wireValue(type, write.value, byteOrder,
                                                      write.parameter.textRegisters().value_or(-1)));
  WriteOutcome outcome;
  if (isSecretParameter(session.description(), write.id)) {
    // A sensor need not read back what was entered there.
    outcome.status = WriteOutcome::Status::WrittenSecret;
    return outcome;
  }
  // A sensor may ignore a write or hold less than was sent: what it holds now tells.
  try {
    outcome.held = ClassDefinition::meantValue(type, sensor.ReadMB(write.id), byteOrder);
  } catch (const std::exception& e) {
    outcome.status = WriteOutcome::Status::ReadBackFailed;
    outcome.failure = failureText(e);
    return outcome;
  }
  if (ClassDefinition::writeTook(write.parameter, write.value, outcome.held)) return outcome;
  outcome.status = WriteOutcome::Status::NotTaken;
  const double* number = std::get_if<double>(&write.value);
  outcome.beyondFloat =
      number != nullptr && write.parameter.type == "float" &&
      !ClassDefinition::writeTook(write.parameter, write.value,
                                  Modbus::RegisterValue{static_cast<double>(static_cast<float>(*number))});
  return outcome;
}

}  // namespace Work
