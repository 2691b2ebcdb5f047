#pragma once
// The Modbus link as the record, the search and the windows use it: seven process-wide link
// settings and the module-level operations, all acting on one shared default link. Everything
// that wants a port of its own takes a Modbus::Link (link/Link.h).
//
// The settings are plain module-level state without a lock: `Config` and the transactions run on
// one thread at a time (the scan worker, or a command). Each transaction hands the settings as
// they then stand to the default link.

#include <string>
#include <vector>

#include "link/Link.h"
#include "link/RegisterValue.h"

namespace Modbus {

// The seven link settings, in declaration order, with their initial values.
extern int MBadress;              // 247
extern std::string parity;        // "E"
extern int baudrate;              // 19200
extern StopBitsValue stopbits;    // 1
extern ByteOrderValue byteorder;  // 3
extern std::string comport;       // "COM8"
extern double MBTimeout;          // 0.04 s

// Replaces the seven link settings. Validates nothing, opens nothing, sends nothing.
void Config(const std::string& Confcomport, int ConfMBadress, int Confbaudrate,
            const std::string& Confparity, const StopBitsValue& Confstopbits,
            const ByteOrderValue& Confbyteorder, double ConfMBTimeout);

// Typed read with function code 3. `number_of_decimals_registers` is the count, used by
// "string" and "rawdata" only (a number of bytes: two per register, rounded up).
RegisterValue Read(const std::string& datatype, long registeraddress,
                   long number_of_decimals_registers);

// Typed write with function code 16 (a single register too). `number_of_decimals` is the count,
// used by "string" only.
void Write(const std::string& datatype, long registeraddress, long number_of_decimals,
           const RegisterValue& value);

// Releases the serial port of the current link settings.
void disconnectInstrument();

// Device names of the serial ports present, in enumeration order; empty when there are none.
std::vector<std::string> getComport();

// The seven settings as they stand, as one value.
LinkSettings currentSettings();

// The link that Read, Write and disconnectInstrument use.
Link& defaultLink();

}  // namespace Modbus
