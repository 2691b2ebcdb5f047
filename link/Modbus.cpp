// The process-wide link settings and the operations on the default link.

#include "link/Modbus.h"

namespace Modbus {

int MBadress = 247;
std::string parity = "E";
int baudrate = 19200;
StopBitsValue stopbits = 1;
ByteOrderValue byteorder = 3;
std::string comport = "COM8";
double MBTimeout = 0.04;

namespace {

// The default link with the settings as they stand at the start of a transaction.
Link& configuredDefault() {
  Link& link = defaultLink();
  link.configure(currentSettings());
  return link;
}

}  // namespace

Link& defaultLink() {
  static Link link;
  return link;
}

LinkSettings currentSettings() {
  return LinkSettings{MBadress, parity, baudrate, stopbits, byteorder, comport, MBTimeout};
}

void Config(const std::string& Confcomport, int ConfMBadress, int Confbaudrate,
            const std::string& Confparity, const StopBitsValue& Confstopbits,
            const ByteOrderValue& Confbyteorder, double ConfMBTimeout) {
  comport = Confcomport;
  MBadress = ConfMBadress;
  baudrate = Confbaudrate;
  parity = Confparity;
  stopbits = Confstopbits;
  byteorder = Confbyteorder;
  MBTimeout = ConfMBTimeout;
}

RegisterValue Read(const std::string& datatype, long registeraddress,
                   long number_of_decimals_registers) {
  return configuredDefault().read(datatype, registeraddress, number_of_decimals_registers);
}

void Write(const std::string& datatype, long registeraddress, long number_of_decimals,
           const RegisterValue& value) {
  configuredDefault().write(datatype, registeraddress, number_of_decimals, value);
}

// Closes whatever port the default link holds open; releasing a port that was never opened does
// nothing, so this never fails.
void disconnectInstrument() {
  defaultLink().disconnect();
}

}  // namespace Modbus
