#pragma once
// Values as the sensor means them. Sensors in byte orders 1 and 2 send the less significant byte
// of every 16-bit register first, not only in 32-bit values: a single register that means 1
// arrives as 256, and the text "P1010" as "1P010 ". The link reads and writes registers in the
// protocol's own order; these turn its values into the sensor's and back. 32-bit values already
// travel in the link's byte order, and register lists stay as they came.

#include <optional>
#include <string>

#include "dd/XMLReadDD.h"
#include "link/RegisterValue.h"

namespace ClassDefinition {

// True for the byte orders whose registers travel less significant byte first (1 and 2).
bool exchangesRegisterBytes(const Modbus::ByteOrderValue& byteOrder);

// The data type of a parameter as a read of `key` finds it: by identifier, else by name; an
// empty text for a parameter without type (one plain register) or one not found.
std::string parameterType(const XMLReadDD::Description& dd, const std::string& key);

// The value the link read for a parameter of `type`, as the sensor means it: a plain register's
// two bytes exchanged, a text's characters exchanged in pairs (in byte orders 1 and 2).
Modbus::RegisterValue meantValue(const std::string& type, const Modbus::RegisterValue& read,
                                 const Modbus::ByteOrderValue& byteOrder);

// The inverse: what to hand the link so that the sensor holds `meant`. A text is first fitted to
// its `registers` (padded with blanks, cut at the end) as the link fits it. A value the link
// would refuse anyway (a fraction for a plain register) is handed on unchanged.
Modbus::RegisterValue wireValue(const std::string& type, const Modbus::RegisterValue& meant,
                                const Modbus::ByteOrderValue& byteOrder, long registers);

// Why a value read cannot stand for the parameter: it holds fewer registers than a read of the
// parameter's size takes (a text or a register list cut short); no value when it is whole.
// `registers`: the registers the parameter takes.
std::optional<std::string> shortValue(const std::string& type, const Modbus::RegisterValue& value,
                                      long registers);

// Why a text cannot be written back as a parameter's whole value: it has fewer characters than
// its `registers` hold, so the sensor would hold blanks where the text ended and never read back
// what was written. No value for a text that fills them, and for any other type.
std::optional<std::string> unfilledText(const std::string& type, const Modbus::RegisterValue& value,
                                        long registers);

}  // namespace ClassDefinition
