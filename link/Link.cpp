/*
 * Turns typed reads and writes into checked holding-register requests and decodes the registers
 * that come back. A request passes its own checks first (address, count, value), then the settings
 * are validated into line and exchange parameters, and only then does the master touch the port.
 * The settings are checked afresh at each transaction, since configure merely stores them.
 * Wrapping the settings checks and the master's call in remembered is what keeps the last failure
 * up to date. The free functions below hold the size and decoding rules that typed reads share
 * with outside callers.
 */
#include "link/Link.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "link/ModbusRtuMaster.h"
#include "link/ValueConversion.h"
#include "link/WordOrder.h"

namespace Modbus {

namespace {

[[noreturn]] void badSetting(const std::string& what) {
  throw LinkError(LinkError::Kind::BadSetting, what);
}

// A setting outside the rules of LinkSettings.h: nothing is sent. Marker texts left by a failed
// detection are quoted, so that "Stop bits "Not valid!"" reads as a value and not as a sentence.
void check(const char* setting, const std::string& value,
           const std::optional<std::string>& problem) {
  if (problem) badSetting(std::string(setting) + " " + value + " not accepted: " + *problem);
}

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// The number a stop-bit or byte-order setting holds, checked; a marker text is no number.
int checkedNumber(const char* setting, const StopBitsValue& value,
                  std::optional<std::string> (*problemOf)(std::int64_t)) {
  const int* number = std::get_if<int>(&value);
  if (number == nullptr) {
    // A marker text has no number to judge, so the rule is asked about -1 just to obtain its
    // wording for the message.
    badSetting(std::string(setting) + " " + quoted(toText(value)) +
               " not accepted: " + problemOf(-1).value_or(""));
  }
  check(setting, std::to_string(*number), problemOf(*number));
  return *number;
}

detail::LineSettings lineOf(const LinkSettings& settings) {
  check("Baud rate", std::to_string(settings.baudrate), baudRateProblem(settings.baudrate));
  check("Parity", quoted(settings.parity), parityProblem(settings.parity));
  // front() needs a non-empty text, so the parity check above has to run before this line.
  return {settings.comport, settings.baudrate, settings.parity.front(),
          checkedNumber("Stop bits", settings.stopbits, stopBitsProblem)};
}

// Address 0 would be a broadcast: every slave on the bus acts on it and none answers, so a write
// could not be confirmed.
detail::Exchange exchangeOf(const LinkSettings& settings) {
  check("Slave address", std::to_string(settings.MBadress), slaveAddressProblem(settings.MBadress));
  // The time-out goes on unchecked here; the serial master refuses one that is not above 0 or
  // exceeds 3600 seconds.
  return {settings.MBadress, settings.MBTimeout};
}

int byteOrderOf(const LinkSettings& settings) {
  return checkedNumber("Byte order", settings.byteorder, byteOrderProblem);
}

[[noreturn]] void badRequest(const std::string& what) {
  throw LinkError(LinkError::Kind::BadRequest, what);
}

int checkedAddress(long address) {
  if (address < 0 || address > kMaxRegisterAddress) {
    badRequest("Register address " + std::to_string(address) + " out of range (0 to 65535)");
  }
  return static_cast<int>(address);
}

// Also catches what registerCount returns for absurd counts: -1 fails the lower bound and the
// largest long fails the upper one.
int checkedCount(long count, int most) {
  if (count < 1 || count > most) {
    badRequest("Register count " + std::to_string(count) + " not accepted (1 to " +
               std::to_string(most) + " registers in one request)");
  }
  return static_cast<int>(count);
}

}  // namespace

Link::Link() : Link(LinkSettings{}) {}

Link::Link(const LinkSettings& settings)
    : settings_(settings), master_(std::make_unique<detail::RtuMaster>()) {}

// Defined here because the header only forward-declares RtuMaster, and the unique_ptr needs the
// complete type to delete it.
Link::~Link() = default;

// An open port is left alone: the serial master compares line settings at the next transaction and
// reopens only if port, baud rate, parity or stop bits differ. A new slave address, time-out or
// byte order keeps it open.
void Link::configure(const LinkSettings& settings) {
  settings_ = settings;
}

// Failures of the line and of the link's settings are remembered as the link's last failure; a
// request that is refused for its own shape (count, address, value) leaves it as it was.
template <class Transaction>
auto Link::remembered(Transaction&& transaction) {
  try {
    // The result is held in a variable so that the old failure is cleared only after success; a
    // transaction passed in must therefore return a value, not void.
    auto result = transaction();
    lastFailure_.reset();
    return result;
  } catch (const LinkError& failure) {
    lastFailure_ = failure;
    throw;
  }
}

Registers Link::readRegisters(long address, long count) {
  const int first = checkedAddress(address);
  const int n = checkedCount(count, kMaxReadRegisters);
  return remembered([&] {
    // Built inside the lambda so that a refused setting is remembered as the link's last failure.
    const auto line = lineOf(settings_);
    const auto exchange = exchangeOf(settings_);
    return master_->readHoldingRegisters(line, exchange, first, n);
  });
}

RegisterValue Link::read(const std::string& datatype, long registeraddress, long count) {
  int order = 0;
  // Checked before the registers are requested, so an unusable byte order fails without any
  // traffic instead of after a wasted read.
  if (usesByteOrder(datatype)) order = remembered([&] { return byteOrderOf(settings_); });
  const Registers registers = readRegisters(registeraddress, registersOfRead(datatype, count));
  return decodeRead(datatype, registers, order);
}

void Link::write(const std::string& datatype, long registeraddress, long count,
                 const RegisterValue& value) {
  // Common end of every write. The register count is taken from the values themselves, so it
  // cannot disagree with the data sent.
  const auto writeRegisters = [&](const Registers& values) {
    const int first = checkedAddress(registeraddress);
    checkedCount(static_cast<long>(values.size()), kMaxWriteRegisters);
    remembered([&] {
      const auto line = lineOf(settings_);
      const auto exchange = exchangeOf(settings_);
      master_->writeHoldingRegisters(line, exchange, first, values);
      // Nothing reads this value; it is there because remembered stores the result of its
      // transaction.
      return true;
    });
  };
  const auto write32 = [&](std::uint32_t bits) {
    const int order = remembered([&] { return byteOrderOf(settings_); });
    const auto regs = toRegisters(bits, order);
    writeRegisters(Registers(regs.begin(), regs.end()));
  };
  if (datatype == "float") {
    const double wide = detail::toFloatingPoint(value);
    // Refuses finite values beyond float's range, such as 1e39, before the narrowing cast.
    // Infinities and NaN pass this test because a float can represent them.
    if (std::isfinite(wide) && std::fabs(wide) > std::numeric_limits<float>::max()) {
      throw LinkError(LinkError::Kind::Conversion,
                      "Value " + toText(value) + " is out of range for \"float\"");
    }
    // The bit pattern is sent, not the rounded number: 1.0 becomes 0x3F800000, which is then split
    // in the link's byte order.
    write32(std::bit_cast<std::uint32_t>(static_cast<float>(wide)));
    return;
  }
  if (datatype == "string") {
    const long n = registerCount(static_cast<double>(count));
    // Checked before the text is converted, so that a zero, negative or huge count never reaches
    // the padding step. A count of 5 bytes gives 3 registers; a count of 0 is refused here.
    checkedCount(n, kMaxWriteRegisters);
    writeRegisters(detail::textToRegisters(toText(value), n));
    return;
  }
  if (datatype == "int32") {
    const auto whole = detail::toWholeNumber(value, std::numeric_limits<std::int32_t>::min(),
                                             std::numeric_limits<std::int32_t>::max());
    // The cast to unsigned keeps the two's complement bits: -2 is sent as 0xFFFFFFFE.
    write32(static_cast<std::uint32_t>(static_cast<std::int32_t>(whole)));
    return;
  }
  if (datatype == "uint32") {
    const auto whole = detail::toWholeNumber(value, 0, std::numeric_limits<std::uint32_t>::max());
    write32(static_cast<std::uint32_t>(whole));
    return;
  }
  // Every other type name, "rawdata" and unknown ones included, ends here as a single register,
  // and the count is ignored.
  writeRegisters(Registers{detail::toSingleRegister(value)});
}

void Link::disconnect() noexcept {
  master_->close();
}

bool Link::isOpen() const noexcept {
  return master_->isOpen();
}

void Link::setQuietGuard(bool on) {
  master_->setQuietGuard(on);
}

bool Link::quietGuard() const {
  return master_->quietGuard();
}

void Link::setReportStrays(bool on) {
  master_->setReportStrays(on);
}

void Link::setRereadAfterStrangers(bool on) {
  master_->setRereadAfterStrangers(on);
}

std::vector<Overheard> Link::takeOverheard() {
  return master_->takeOverheard();
}

bool Link::listen(double seconds) {
  // A silent line is a result too: false clears the last failure just as true does.
  return remembered([&] { return master_->listen(lineOf(settings_), exchangeOf(settings_), seconds); });
}

void Link::setEcho(Echo echo) {
  master_->setEcho(echo);
}

void Link::setEchoProbe(bool on) {
  master_->setEchoProbe(on);
}

void Link::setTrace(TraceSink sink) {
  master_->setTrace(std::move(sink));
}

// The guard is written as a negated comparison because a comparison with NaN is false, which sends
// NaN down the refusing path.
long registerCount(double count) {
  // Counts beyond any request (and NaN) become a count that every request refuses.
  if (!(std::fabs(count) < 1e15)) return count < 0 ? -1 : std::numeric_limits<long>::max();
  double whole = 0.0;
  const double fraction = std::modf(count / 2.0, &whole);
  // 5 bytes give 2.5, so whole 2 and fraction 0.5 make 3 registers; 4 bytes give exactly 2. For -1
  // the fraction is -0.5, so the result is 0, which a request refuses as well.
  return static_cast<long>(fraction >= 0.5 ? whole + 1.0 : whole);
}

bool writeUsesCount(const std::string& datatype) {
  return datatype == "string";
}

bool usesByteOrder(const std::string& datatype) {
  return datatype == "float" || datatype == "int32" || datatype == "uint32";
}

long registersOfRead(const std::string& datatype, long count) {
  if (usesByteOrder(datatype)) return 2;
  if (datatype == "string" || datatype == "rawdata")
    return registerCount(static_cast<double>(count));
  return 1;
}

// The branches must stay in step with registersOfRead, which decides how many registers arrive.
// With too few, at() throws std::out_of_range, which is not a LinkError.
RegisterValue decodeRead(const std::string& datatype, const Registers& registers, int byteorder) {
  if (usesByteOrder(datatype)) {
    const std::uint32_t bits = fromRegisters(registers.at(0), registers.at(1), byteorder);
    if (datatype == "float") return static_cast<double>(std::bit_cast<float>(bits));
    if (datatype == "int32") return static_cast<std::int64_t>(static_cast<std::int32_t>(bits));
    // Widening from unsigned keeps large values positive: 0xFFFFFFFE gives 4294967294 here, but -2
    // in the int32 branch above.
    return static_cast<std::int64_t>(bits);
  }
  if (datatype == "string") return detail::registersToText(registers);
  if (datatype == "rawdata") return registers;
  return static_cast<std::int64_t>(registers.at(0));
}

AnswerFault answerFault(const LinkError& failure) {
  if (failure.kind() != LinkError::Kind::BadAnswer) return AnswerFault::None;
  // The sender is tested before the error number. The serial master names a sender only for a
  // whole answer with a fitting checksum, so a garbled frame that merely carries another address
  // counts as a checksum fault.
  if (failure.otherSlave() != 0) return AnswerFault::OtherSlave;
  return detail::isChecksumError(failure.errorNumber()) ? AnswerFault::Checksum
                                                        : AnswerFault::NotAFrame;
}

const char* byteOrderLabel(int code) {
  static constexpr std::array<const char*, 4> kLabels{"3210", "0123", "2301", "1032"};
  // The code is the index into the table, so the order of the labels matters: code 3 gives "1032".
  // The check keeps other codes from indexing outside it.
  return isByteOrderCode(code) ? kLabels[static_cast<std::size_t>(code)] : "";
}

const char* exceptionName(int code) {
  switch (code) {
    case 1:
      return "illegal function";
    case 2:
      return "illegal data address";
    case 3:
      return "illegal data value";
    case 4:
      return "slave device failure";
    case 5:
      return "acknowledge";
    case 6:
      return "slave device busy";
    case 8:
      return "memory parity error";
    case 10:
      return "gateway path unavailable";
    case 11:
      return "gateway target device failed to respond";
    default:
      // Codes such as 7 and 9 end here. Callers must test for null before building text from the
      // result, as exceptionLabel in the serial master does.
      return nullptr;
  }
}

}  // namespace Modbus
