#pragma once
// Reading and writing single parameters on a session, as a person asks for them: by identifier
// (a read also by name), values as the sensor means them, secret parameters never shown, and a
// write checked before anything is sent and read back after.

#include <optional>
#include <string>
#include <variant>

#include "dd/XMLReadDD.h"
#include "link/RegisterValue.h"
#include "sensor/ParameterRecipe.h"

namespace Work {

class Session;

// What a read of one parameter gave.
struct ParameterRead {
  enum class Status {
    Read,     // `value` as the sensor means it
    Secret,   // access codes are entered through it: not read, never shown
    Unknown,  // no parameter of that identifier or name
    Failed,   // `failure` says why (plain)
  };
  Status status = Status::Failed;
  Modbus::RegisterValue value;
  std::string failure;
};
ParameterRead readParameter(Session& session, const std::string& key);

// A write refused before anything is sent, with the sentence's cause (plain).
struct WriteRefusal {
  enum class Kind {
    Unknown,   // no parameter with that identifier
    ReadOnly,  // WriteLevel "false"
    BadValue,  // does not fit the data type or the limits
  };
  Kind kind;
  std::string text;
};

// A write checked against the description: the value parsed for the parameter's data type and
// limits.
struct PreparedWrite {
  std::string id;
  ClassDefinition::ParameterRecipe parameter;
  Modbus::RegisterValue value;  // as the sensor means it
};
std::variant<PreparedWrite, WriteRefusal> prepareWrite(const XMLReadDD::Description& description,
                                                       const std::string& id,
                                                       const std::string& text);

// What the write came to. Throws where the write itself failed (the sensor may still have taken
// it where only the answer was lost; it is never sent twice).
struct WriteOutcome {
  enum class Status {
    Written,         // read back as written
    WrittenSecret,   // an access-code parameter: not read back, nothing of it shown
    NotTaken,        // read back as `held`
    ReadBackFailed,  // `failure` says why (plain)
  };
  Status status = Status::Written;
  Modbus::RegisterValue held;
  bool beyondFloat = false;  // NotTaken: a 32-bit float holds no value close to the one written
  std::string failure;
};
WriteOutcome writeParameter(Session& session, const PreparedWrite& write);

}  // namespace Work
