// The process-wide link settings and the operations on the default link.

#include "link/Modbus.h"

namespace Modbus {

// The initial values are those of a new LinkSettings.
int MBadress = LinkSettings{}.MBadress;
std::string parity = LinkSettings{}.parity;
int baudrate = LinkSettings{}.baudrate;
StopBitsValue stopbits = LinkSettings{}.stopbits;
ByteOrderValue byteorder = LinkSettings{}.byteorder;
std::string comport = LinkSettings{}.comport;
double MBTimeout = LinkSettings{}.MBTimeout;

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
