// Typed holding-register transactions on the process-wide link settings.
//
// Choices where the link is free to decide:
// - A single plain register is read as unsigned (0..65535). A write takes a whole number from
//   -32768 to 65535 (negative ones in two's complement) or a floating-point number with such a
//   whole value; a fraction, a text or a register list fails with LinkError(Conversion).
// - Texts travel byte for byte (no character set conversion). A "string" write pads a short
//   text with blanks and cuts a long one to the registers available.
// - A stop-bit, parity, baud-rate or byte-order value the line cannot take fails with
//   LinkError(BadSetting) before anything is sent; the byte order only matters (and is only
//   checked) for "float", "int32" and "uint32".
// - `disconnectInstrument` closes whatever port the link holds open and never fails; releasing a
//   port that was never opened does nothing.

#include "link/Modbus.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "link/ModbusRtuMaster.h"
#include "link/ValueConversion.h"
#include "link/WordOrder.h"

namespace Modbus {

int MBadress = 247;
std::string parity = "E";
int baudrate = 19200;
StopBitsValue stopbits = 1;
ByteOrderValue byteorder = 3;
std::string comport = "COM8";
double MBTimeout = 0.04;

namespace {

using detail::sharedMaster;

constexpr int kMaxReadRegisters = 125;
constexpr int kMaxWriteRegisters = 123;

[[noreturn]] void badSetting(const std::string& what) {
  throw LinkError(LinkError::Kind::BadSetting, what);
}

// Marker texts left by a failed detection are quoted, so that "Stop bits "Not valid!"" reads as
// a value and not as a sentence.
std::string shown(const StopBitsValue& value) {
  if (std::holds_alternative<int>(value)) return toText(value);
  std::string quoted = "\"";
  quoted += toText(value);
  quoted += '"';
  return quoted;
}

bool isLineSpeed(int rate) {
  static constexpr std::array<int, 22> kRates{
      50,   75,   110,   134,   150,   200,    300,    600,    1200,   1800,   2400,
      4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 500000, 576000, 921600};
  return std::find(kRates.begin(), kRates.end(), rate) != kRates.end();
}

detail::LineSettings currentLine() {
  detail::LineSettings line;
  line.port = comport;
  if (!isLineSpeed(baudrate))
    badSetting("Baud rate " + std::to_string(baudrate) + " not supported");
  line.baudrate = baudrate;
  if (parity != "E" && parity != "N" && parity != "O")
    badSetting("Parity \"" + parity + "\" not supported (E, N or O)");
  line.parity = parity.front();
  const int* stop = std::get_if<int>(&stopbits);
  if (stop == nullptr || (*stop != 1 && *stop != 2)) {
    badSetting("Stop bits " + shown(stopbits) + " not supported (1 or 2)");
  }
  line.stopbits = *stop;
  return line;
}

// Address 0 would be a broadcast: every slave on the bus acts on it and none answers, so a write
// could not be confirmed.
detail::Exchange currentExchange() {
  if (MBadress < 1 || MBadress > 247) {
    badSetting("Slave address " + std::to_string(MBadress) + " not accepted (1 to 247)");
  }
  return {MBadress, MBTimeout};
}

int currentByteOrder() {
  const int* code = std::get_if<int>(&byteorder);
  if (code == nullptr || !isByteOrderCode(*code)) {
    badSetting("Byte order " + shown(byteorder) + " is not one of 0 to 3");
  }
  return *code;
}

int checkedAddress(long address) {
  if (address < 0 || address > 0xFFFF) {
    badSetting("Register address " + std::to_string(address) + " out of range (0 to 65535)");
  }
  return static_cast<int>(address);
}

int checkedCount(long count, int most) {
  if (count < 1 || count > most) {
    badSetting("Register count " + std::to_string(count) + " not accepted (1 to " +
               std::to_string(most) + " registers in one request)");
  }
  return static_cast<int>(count);
}

Registers readRegisters(long address, long count) {
  const auto line = currentLine();
  const int first = checkedAddress(address);
  const int n = checkedCount(count, kMaxReadRegisters);
  const auto exchange = currentExchange();
  return sharedMaster().readHoldingRegisters(line, exchange, first, n);
}

void writeRegisters(long address, const Registers& values) {
  const auto line = currentLine();
  const int first = checkedAddress(address);
  checkedCount(static_cast<long>(values.size()), kMaxWriteRegisters);
  const auto exchange = currentExchange();
  sharedMaster().writeHoldingRegisters(line, exchange, first, values);
}

std::uint32_t read32(long address) {
  const int order = currentByteOrder();
  const auto regs = readRegisters(address, 2);
  return fromRegisters(regs[0], regs[1], order);
}

void write32(long address, std::uint32_t bits) {
  const int order = currentByteOrder();
  const auto regs = toRegisters(bits, order);
  writeRegisters(address, Registers(regs.begin(), regs.end()));
}

}  // namespace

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
  if (datatype == "float") {
    return static_cast<double>(std::bit_cast<float>(read32(registeraddress)));
  }
  if (datatype == "string") {
    const long n = registerCount(static_cast<double>(number_of_decimals_registers));
    return detail::registersToText(readRegisters(registeraddress, n));
  }
  if (datatype == "int32") {
    return static_cast<std::int64_t>(static_cast<std::int32_t>(read32(registeraddress)));
  }
  if (datatype == "uint32") return static_cast<std::int64_t>(read32(registeraddress));
  if (datatype == "rawdata") {
    const long n = registerCount(static_cast<double>(number_of_decimals_registers));
    return readRegisters(registeraddress, n);
  }
  return static_cast<std::int64_t>(readRegisters(registeraddress, 1).front());
}

void Write(const std::string& datatype, long registeraddress, long number_of_decimals,
           const RegisterValue& value) {
  if (datatype == "float") {
    const double wide = detail::toFloatingPoint(value);
    if (std::isfinite(wide) && std::fabs(wide) > std::numeric_limits<float>::max()) {
      throw LinkError(LinkError::Kind::Conversion,
                      "Value " + toText(value) + " is out of range for \"float\"");
    }
    const auto number = static_cast<float>(wide);
    write32(registeraddress, std::bit_cast<std::uint32_t>(number));
    return;
  }
  if (datatype == "string") {
    const long n = registerCount(static_cast<double>(number_of_decimals));
    checkedCount(n, kMaxWriteRegisters);
    writeRegisters(registeraddress, detail::textToRegisters(toText(value), n));
    return;
  }
  if (datatype == "int32") {
    const auto whole = detail::toWholeNumber(value, std::numeric_limits<std::int32_t>::min(),
                                             std::numeric_limits<std::int32_t>::max());
    write32(registeraddress, static_cast<std::uint32_t>(static_cast<std::int32_t>(whole)));
    return;
  }
  if (datatype == "uint32") {
    const auto whole = detail::toWholeNumber(value, 0, std::numeric_limits<std::uint32_t>::max());
    write32(registeraddress, static_cast<std::uint32_t>(whole));
    return;
  }
  writeRegisters(registeraddress, Registers{detail::toSingleRegister(value)});
}

void disconnectInstrument() {
  sharedMaster().close();
}

long registerCount(double count) {
  double whole = 0.0;
  const double fraction = std::modf(count / 2.0, &whole);
  return static_cast<long>(fraction >= 0.5 ? whole + 1.0 : whole);
}

const char* byteOrderLabel(int code) {
  static constexpr std::array<const char*, 4> kLabels{"3210", "0123", "2301", "1032"};
  return isByteOrderCode(code) ? kLabels[static_cast<std::size_t>(code)] : "";
}

}  // namespace Modbus
