#pragma once
// The Modbus link: process-wide link settings, typed holding-register transactions over Modbus
// RTU and the list of serial ports.
//
// The settings are plain module-level state without a lock: `Config` and the transactions run on
// one thread at a time (the scan worker, or a CLI command).
//
// Port handling: the serial port stays open between transactions while port name, baud rate,
// parity and stop bits stay the same; slave address and response time-out are set for every
// transaction, stale input is discarded before each request, and any failure other than a
// time-out or an exception answer closes the port so that the next transaction opens it afresh.
// `disconnectInstrument` leaves the port closed.

#include <stdexcept>
#include <string>
#include <vector>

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

// Every failure of the link: the port, the line, the answer or a value conversion.
class LinkError : public std::runtime_error {
 public:
  enum class Kind {
    PortUnavailable,  // cannot open the port (missing, busy, permission, unplugged)
    BadSetting,       // a setting the serial port or the link does not accept
    Timeout,          // no answer within the response time-out
    BadAnswer,        // checksum, other slave, wrong form
    ExceptionAnswer,  // the slave answered with a Modbus exception
    Conversion,       // a value that does not fit the data type
  };
  LinkError(Kind kind, const std::string& what, int errorNumber = 0)
      : std::runtime_error(what), kind_(kind), errno_(errorNumber) {}
  Kind kind() const noexcept { return kind_; }
  int errorNumber() const noexcept { return errno_; }

 private:
  Kind kind_;
  int errno_;
};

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

// ---- helpers beyond the link's own operations -------------------------------------------

// Register count for "string" and "rawdata" from a byte count: c/2 rounded up (halves go up).
long registerCount(double count);

// The four byte-order codes and their labels ("3210", "0123", "2301", "1032").
const char* byteOrderLabel(int code);

}  // namespace Modbus
