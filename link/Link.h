#pragma once
// One Modbus RTU link: the seven link settings of one serial port, its open port, and typed
// holding-register transactions over it. Every state of a connection lives in its Link object,
// and every transaction takes it: two links on two ports work side by side on two threads.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/LinkSettings.h"
#include "link/RegisterValue.h"
#include "link/Trace.h"

namespace Modbus {

// Every failure of a link: the port, the line, the answer or a value conversion.
class LinkError : public std::runtime_error {
 public:
  enum class Kind {
    PortUnavailable,  // cannot open the port (missing, busy, permission, unplugged)
    BadSetting,       // a setting the serial port or the link does not accept
    Timeout,          // no answer within the response time-out
    BadAnswer,        // checksum, other slave, wrong form
    ExceptionAnswer,  // the slave answered with a Modbus exception
    Conversion,       // a value that does not fit the data type
    BadRequest,       // a register address or count that no request can carry
  };
  LinkError(Kind kind, const std::string& what, int errorNumber = 0, int otherSlave = 0)
      : std::runtime_error(what), kind_(kind), errno_(errorNumber), otherSlave_(otherSlave) {}
  Kind kind() const noexcept { return kind_; }
  // The system's error number of a port failure (errno; on Windows the GetLastError() code where
  // the serial library leaves errno unset); the exception code of an exception answer.
  int errorNumber() const noexcept { return errno_; }
  // A rejected answer that another slave sent: its address; 0 otherwise.
  int otherSlave() const noexcept { return otherSlave_; }
  // True where the port, the line or the link's settings failed, not the request's own values.
  bool fromTheLine() const noexcept {
    return kind_ != Kind::Conversion && kind_ != Kind::BadRequest;
  }

 private:
  Kind kind_;
  int errno_;
  int otherSlave_;
};

// What was wrong with an answer the link refused (LinkError::Kind::BadAnswer).
enum class AnswerFault {
  None,        // no refused answer: another kind of failure
  Checksum,    // a frame whose checksum is wrong
  OtherSlave,  // a well-formed answer from another slave (LinkError::otherSlave)
  NotAFrame,   // bytes that answer nothing: cut short, malformed, not what the request asked for
               // or not the converter's echo that was expected
};
AnswerFault answerFault(const LinkError& failure);

enum class Echo { Auto, On, Off };

// An answer that the link heard but did not take: a whole, checksum-correct one (a read's answer
// or an exception answer) that came while the link waited for a quiet line; and, where reads are
// asked again (Link::setRereadAfterStrangers), every answer refused, whole or garbled.
struct Overheard {
  int slave = 0;                    // its sender; 0 for garbled bytes that name nobody
  std::vector<std::uint8_t> frame;  // a whole one with its checksum; else the bytes as heard
  std::chrono::steady_clock::time_point at;
  int asked = 0;                    // the slave of the last request sent before it came
};

namespace detail {
class RtuMaster;
}

class Link {
 public:
  Link();
  explicit Link(const LinkSettings& settings);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Replaces the seven settings. Validates nothing, opens nothing, sends nothing: the next
  // transaction uses them.
  void configure(const LinkSettings& settings);
  const LinkSettings& settings() const { return settings_; }

  // Every transaction sets slave address and response time-out and discards stale input before
  // its request. A setting outside the rules of LinkSettings.h fails with LinkError(BadSetting)
  // before anything is sent; the byte order is only checked for "float", "int32" and "uint32".

  // Typed read with function code 3. `count` is used by "string" and "rawdata" only (a number of
  // bytes: two per register, rounded up). A single plain register is read as unsigned
  // (0..65535); texts come byte for byte.
  RegisterValue read(const std::string& datatype, long registeraddress, long count);
  // Typed write with function code 16 (a single register too). `count` is used by "string" only:
  // a short text is padded with blanks, a long one cut to the registers available. A plain
  // register takes a whole number from -32768 to 65535 (negative ones in two's complement) or a
  // floating-point number with such a whole value; a fraction, a text or a register list fails
  // with LinkError(Conversion).
  void write(const std::string& datatype, long registeraddress, long count,
             const RegisterValue& value);
  // Function code 3 for `count` (1..125) registers from `address`, as they come.
  Registers readRegisters(long address, long count);

  // The port stays open between transactions while port name, baud rate, parity and stop bits
  // stay the same; any failure other than a time-out or an exception answer closes it, so that
  // the next transaction opens it afresh. Closes the port; closing a port that is not open does
  // nothing. Never fails.
  void disconnect() noexcept;
  bool isOpen() const noexcept;

  // The failure of the last transaction that the port, the line or the link's settings ended;
  // empty after one that succeeded. A request refused for its own count, address or value
  // leaves it as it was.
  const std::optional<LinkError>& lastFailure() const { return lastFailure_; }

  // On by default. After a time-out or a rejected answer the next request waits until the line
  // has stayed quiet for a guard interval, so that a late answer is never taken as the next
  // request's (a density read as the temperature). The interval is the failed transaction's
  // response time-out, and never less than 3.5 character times (the silence that ends an RTU
  // frame); a line that does not fall quiet within 20 intervals is used anyway. What arrives
  // meanwhile is not taken as an answer; a whole, checksum-correct answer among it is kept
  // (takeOverheard), anything else discarded. A caller that checks answers itself can turn it
  // off for time-outs: after a rejected answer, whose rest may still be on its way, the line
  // must fall quiet all the same.
  void setQuietGuard(bool on);
  bool quietGuard() const;
  // Off by default. On: bytes that arrived since the last transaction (a late answer, a garbled
  // one, an echo out of place) fail the next transaction before its request is sent, as a
  // rejected answer (LinkError BadAnswer with errorNumber EBUSY: the line was busy), instead of
  // being discarded unseen. For a caller that moves on before late answers can come and must
  // hear them.
  void setReportStrays(bool on);
  // Off by default. On: a read whose answer came from another slave, or was garbled (a wrong
  // checksum, cut short, not what was asked), waits for a quiet line and is asked again, at most
  // twice; every answer refused is kept (takeOverheard). Writes are never asked again.
  void setRereadAfterStrangers(bool on);
  // The answers kept since the last call, oldest first.
  std::vector<Overheard> takeOverheard();
  // Listens up to `seconds` for bytes on the line as it stands, without sending; true where any
  // arrived. A whole answer among them is kept (takeOverheard), and so are garbled bytes where
  // reads are asked again; the next request waits for a quiet line. A port that is not open has
  // nothing to hear.
  bool listen(double seconds);
  // Converters that send back every byte they send. `Auto`: a read whose answer starts with its
  // own request is made again, and the echo is expected on this port from then on; `On` expects
  // it from the first request, `Off` never looks for it. Only reads tell: a write is never made
  // again.
  void setEcho(Echo echo);
  // On: the first write on a port whose converter is not known yet is preceded by a read of one
  // register at the write's address, to find out (its answer is neither taken nor traced).
  void setEchoProbe(bool on);
  // Every request and answer of this link, as it happens; an empty sink traces nothing.
  void setTrace(TraceSink sink);

 private:
  template <class Transaction>
  auto remembered(Transaction&& transaction);

  LinkSettings settings_;
  std::unique_ptr<detail::RtuMaster> master_;
  std::optional<LinkError> lastFailure_;
};

// The most holding registers one read request (function code 3) or write request (function
// code 16) can carry.
inline constexpr int kMaxReadRegisters = 125;
inline constexpr int kMaxWriteRegisters = 123;
// The highest register address a request can name.
inline constexpr long kMaxRegisterAddress = 0xFFFF;

// Register count for "string" and "rawdata" from a byte count: c/2 rounded up (halves go up).
long registerCount(double count);

// The decoding of a typed read, for callers that read the registers themselves (several
// parameters in one request): `Link::read` is `decodeRead` of the registers it asked for.
// True for the one type whose write takes its register count from the count: "string".
bool writeUsesCount(const std::string& datatype);
// True for "float", "int32" and "uint32": two registers in the link's byte order.
bool usesByteOrder(const std::string& datatype);
// The registers a typed read of `datatype` with `count` asks for: 2 for the 32-bit types,
// registerCount(count) for "string" and "rawdata", 1 for every other name. Not checked against
// what a request can carry.
long registersOfRead(const std::string& datatype, long count);
// The value for the registers read, as `Link::read` returns it. `registers` holds
// registersOfRead(datatype, ...) registers; `byteorder` is a byte-order code where
// usesByteOrder(datatype) and is not looked at otherwise.
RegisterValue decodeRead(const std::string& datatype, const Registers& registers, int byteorder);

// The label of a byte-order code ("3210", "0123", "2301", "1032"); empty for other codes.
const char* byteOrderLabel(int code);

// The name of a Modbus exception code ("illegal data address" for 2); nullptr for a code that
// has none.
const char* exceptionName(int code);

}  // namespace Modbus
