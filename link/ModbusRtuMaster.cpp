#include "link/ModbusRtuMaster.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "common/SystemText.h"
#include "common/Text.h"
#include "link/ByteLine.h"
#include "link/ConverterLatency.h"
#include "link/Crc.h"
#include "link/Endpoint.h"
#include "link/ModbusTcpMaster.h"
#include "link/Ports.h"

namespace Modbus::detail {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kReadHoldingRegisters = 0x03;
constexpr std::uint8_t kWriteMultipleRegisters = 0x10;
constexpr std::uint8_t kExceptionFlag = 0x80;
// A line that does not fall quiet within this many guard intervals is used anyway.
constexpr int kMostGuardIntervals = 20;
// The silence that ends an RTU frame, in character times.
constexpr double kFrameGapCharacters = 3.5;
// The bytes looked at to tell a converter's echo from an answer: slave, function and three
// bytes of address and count (the shortest answer, an exception, has five bytes as well).
constexpr std::size_t kEchoSignature = 5;
// The longest RTU frame: address, 253 bytes of PDU, checksum.
constexpr std::size_t kMaxAdu = 256;
// What is wrong with bytes taken for a frame, in the error number beside the system's.
constexpr int kFrameErrors = 0x10000;
constexpr int kBadCrc = kFrameErrors + 2;    // its checksum does not fit
constexpr int kBadData = kFrameErrors + 4;   // longer than any frame
constexpr int kBadSlave = kFrameErrors + 9;  // from another slave

std::string milliseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g ms", std::round(seconds * 1e4) / 10.0);
  return text;
}

std::string lineText(const LineSettings& line) {
  return std::to_string(line.baudrate) + " baud, parity " + line.parity + ", " +
         std::to_string(line.stopbits) + " stop bit" + (line.stopbits == 1 ? "" : "s");
}

const char* exceptionLabel(int code) {
  const char* name = exceptionName(code);
  return name != nullptr ? name : "unknown exception";
}

// Seconds of one character on the line: start bit, 8 data bits, parity bit, stop bits.
double characterSeconds(const LineSettings& line) {
  const int bits = 1 + 8 + (line.parity == 'N' ? 0 : 1) + line.stopbits;
  return bits / static_cast<double>(line.baudrate);
}

// How long the frame at the start of `answer` is, judged from its first bytes as the master
// library judges it; 0 when its function code tells nothing.
std::size_t frameLength(const std::uint8_t* answer, std::uint8_t requestFunction) {
  const std::uint8_t function = answer[1];
  if (function == (requestFunction | kExceptionFlag)) return 5;
  if (function == kReadHoldingRegisters) return 3 + std::size_t{answer[2]} + 2;
  if (function == kWriteMultipleRegisters) return 8;
  return 0;
}

// A time-out as the line waits it: whole microseconds, never none.
Clock::duration waitOf(double seconds) {
  const auto micros = std::max<long long>(1, std::llround(seconds * 1e6));
  return std::chrono::microseconds(micros);
}

// The bytes an RTU frame has after its function code, before its data, and its data and
// checksum: answers ("confirmations") and requests ("indications") differ.
std::size_t metaLength(std::uint8_t function, bool confirmation) {
  if (confirmation) {
    if (function == 0x05 || function == 0x06 || function == 0x0F || function == 0x10) return 4;
    if (function == 0x16) return 6;
    return 1;
  }
  if (function <= 0x06) return 4;
  if (function == 0x0F || function == 0x10) return 5;
  if (function == 0x16) return 6;
  if (function == 0x17) return 9;
  return 0;
}

std::size_t dataLength(const std::uint8_t* frame, bool confirmation) {
  const std::uint8_t function = frame[1];
  std::size_t length = 0;
  if (confirmation) {
    if (function <= 0x04 || function == 0x11 || function == 0x17) length = frame[2];
  } else if (function == 0x0F || function == 0x10) {
    length = frame[6];
  } else if (function == 0x17) {
    length = frame[10];
  }
  return length + 2;
}

// The request turned out to be echoed by the converter: the transaction is made again, expecting
// the echo.
struct EchoRecognised {};

// A read's answer that came from another slave, or garbled, where the read is to be asked again
// once the line has fallen quiet. `sender` is the other slave of a whole, checksum-correct answer.
struct AskAgain {};

// A read that meets another device's answers is asked again at most this often.
constexpr int kMostRereads = 2;
// The answers kept for a caller that does not take them: the latest this many.
constexpr std::size_t kMostOverheard = 32;
// The requests remembered to tell a converter's late echo of one of them.
constexpr std::size_t kRecentRequests = 4;
// Late echoes of earlier requests passed over before the echo of the request itself.
constexpr int kMostLateEchoes = 3;

// The frame reading below reports what it finds on the line (time-out, checksum, a frame too
// long) in errno, and a failed line with its system error; errno (and on Windows the last error)
// is cleared before each call, so that nothing left from an earlier call is taken for the cause.
void clearErrors() {
  errno = 0;
#ifdef _WIN32
  ::SetLastError(0);
#endif
}

// The failure of a port that opened but refused the line settings: the termios settings on
// POSIX systems (EINVAL), SetCommState on Windows (invalid parameter, not supported).
bool settingsRefused(int error) {
#ifdef _WIN32
  return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED;
#else
  return error == EINVAL;
#endif
}

// The baud rates a serial port is opened with on this system; another rate is refused before
// the port is opened.
bool libraryTakesRate(int baudrate) {
#ifdef _WIN32
  static constexpr int kRates[] = {110,    300,    600,    1200,   2400,   4800,
                                   9600,   14400,  19200,  38400,  57600,  115200,
                                   230400, 250000, 460800, 500000, 921600, 1000000};
#else
  static constexpr int kRates[] = {110,     300,     600,     1200,    2400,    4800,
                                   9600,    19200,   38400,   57600,   115200,  230400,
                                   460800,  500000,  576000,  921600,  1000000, 1152000,
                                   1500000, 2500000, 3000000, 3500000, 4000000};
#endif
  return std::find(std::begin(kRates), std::end(kRates), baudrate) != std::end(kRates);
}

}  // namespace

LinkError openFailure(const LineSettings& line, int error) {
  if (settingsRefused(error)) {
    return LinkError(LinkError::Kind::BadSetting,
                     "Port " + portDisplayName(line.port) + " does not accept " + lineText(line),
                     error);
  }
  return LinkError(LinkError::Kind::PortUnavailable, portOpenFailure(line.port, error), error);
}

bool isChecksumError(int error) {
  return error == kBadCrc;
}

struct RtuMaster::State {
  std::unique_ptr<ByteLine> port;  // the open line; none while closed
  Endpoint endpoint;               // where `port` leads
  int slave = 0;                   // of the current request
  Clock::duration responseWait{};  // for the first byte of a frame
  Clock::duration byteWait{};      // for each further byte
  LowLatency lowLatency;  // asked of the converter while the port is open
  LineSettings line;
  std::string shownPort;  // the port's name in messages and the trace
  bool quietGuard = true;
  bool reportStrays = false;
  bool rereadStrangers = false;  // reads that meet another device's answer are asked again
  std::vector<Bytes> recentRequests;  // the last kRecentRequests sent, oldest first
  int lastAsked = 0;                  // the slave of the last request sent
  bool rereading = false;        // the transaction under way may be asked again
  std::vector<Overheard> overheard;
  Echo echo = Echo::Auto;
  bool echoSeen = false;    // Auto: this port's converter echoes
  bool echoAbsent = false;  // Auto: an answer came without an echo first on this port
  bool echoProbe = false;   // Auto: find out with a read before the first write
  // The bytes that the next wait for a quiet line discards are traced as a count only: they are
  // the answer to a request made for the link's own purposes, which may hold any register.
  bool discardCountOnly = false;
  TraceSink trace;
  // After a time-out or a rejected answer: the quiet interval to wait for before the next request.
  double pendingGuard = 0.0;
  // The failure was a rejected answer: bytes were on the line, and more of them may come.
  bool pendingAfterBytes = false;

  // ---- trace ----------------------------------------------------------------------------------

  void report(TraceEvent::Kind kind, Bytes bytes = {}, std::string text = {}) const {
    if (!trace) return;
    TraceEvent event;
    event.time = std::chrono::system_clock::now();
    event.kind = kind;
    event.port = shownPort;
    event.bytes = std::move(bytes);
    event.text = std::move(text);
    trace(event);
  }

  // ---- the port -------------------------------------------------------------------------------

  void close() noexcept {
    if (port) {
      lowLatency.restore();
      port->close();
      port.reset();
    }
  }

  SystemFailure lastFailure() const {
    return port ? port->failure() : SystemFailure{errno, std::strerror(errno)};
  }

  void open(const LineSettings& wanted) {
    using Kind = LinkError::Kind;
    const Framing framing{wanted.baudrate, wanted.parity, wanted.stopbits};
    // A network line keeps its connection where it can take the new framing as it is.
    if (port && wanted.port == line.port && endpoint.isNetwork() && port->setFraming(framing)) {
      line = wanted;
      report(TraceEvent::Kind::Settings, {}, lineText(wanted));
      return;
    }
    close();
    if (!(wanted.port == line.port)) {  // another converter
      echoSeen = false;
      echoAbsent = false;
    }
    line = wanted;
    try {
      endpoint = Endpoint::parse(wanted.port);
    } catch (const std::invalid_argument& e) {
      shownPort = Text::escapeControl(wanted.port);
      throw LinkError(Kind::PortUnavailable, e.what(), EINVAL);
    }
    shownPort = endpoint.shownName();
    report(TraceEvent::Kind::Settings, {}, lineText(wanted));
    if (endpoint.isNetwork()) return openNetwork(framing);
    if (!libraryTakesRate(wanted.baudrate)) {
      report(TraceEvent::Kind::PortFailure, {}, "baud rate not supported");
      throw LinkError(
          Kind::BadSetting,
          "Baud rate " + std::to_string(wanted.baudrate) + " not supported on this system", EINVAL);
    }
    clearErrors();
    auto fresh = makeByteLine(endpoint);
    if (!fresh->open(framing)) {
      const LinkError failure = openFailure(wanted, fresh->failure().error);
      report(TraceEvent::Kind::PortFailure, {},
             failure.kind() == Kind::BadSetting ? "settings refused by the port" : failure.what());
      throw failure;
    }
    lowLatency.request(fresh->serialDescriptor(), portDeviceName(wanted.port));
    port = std::move(fresh);
  }

  // A server reached over the network: its connection, and for an RFC 2217 server the framing.
  void openNetwork(const Framing& framing) {
    using Kind = LinkError::Kind;
    auto fresh = makeByteLine(endpoint);
    if (!fresh->open(framing)) {
      const SystemFailure& failure = fresh->failure();
      const LinkError error =
          failure.framingRefused
              ? LinkError(Kind::BadSetting,
                          "Server " + shownPort + " does not accept " + lineText(line) + ": " +
                              failure.text,
                          failure.error)
              : LinkError(Kind::PortUnavailable, endpoint.unreachable(failure.text),
                          failure.error);
      report(TraceEvent::Kind::PortFailure, {}, error.what());
      throw error;
    }
    port = std::move(fresh);
  }

  void setTimeouts(double seconds) {
    // A network line adds its round trip to every answer.
    const double wait = seconds > 0.0 ? seconds + port->roundTrip() : 0.0;
    responseWait = waitOf(wait);
    // Converters may deliver one answer in chunks; a gap as long as the response time-out still
    // belongs to the same answer.
    byteWait = responseWait;
  }

  // One frame as it arrives: its first byte within the response wait, each further one within
  // the byte wait, its length told by its function code. The frame's size; 0 for a frame of
  // another slave (left in `heard`); -1 with errno set: ETIMEDOUT (`heard` holds what came),
  // kBadCrc, kBadData, or the line's failure (lastFailure() tells it).
  int receiveFrame(std::uint8_t* heard, bool confirmation) {
    std::size_t have = 0;
    std::size_t want = 2;  // address and function code
    int step = 0;          // 0: address and function, 1: meta, 2: data and checksum
    auto deadline = Clock::now() + responseWait;
    for (;;) {
      while (have < want) {
        const long got = port->read(heard + have, want - have, deadline);
        if (got < 0) {
          errno = port->failure().error != 0 ? port->failure().error : EIO;
          return -1;
        }
        if (got == 0) {
          errno = ETIMEDOUT;
          return -1;
        }
        have += static_cast<std::size_t>(got);
        deadline = Clock::now() + byteWait;
      }
      if (step == 2) break;
      if (step == 0) {
        step = 1;
        const std::size_t meta = metaLength(heard[1], confirmation);
        if (meta != 0) {
          want += meta;
          continue;
        }
      }
      step = 2;
      want += dataLength(heard, confirmation);
      if (want > kMaxAdu) {
        errno = kBadData;
        return -1;
      }
    }
    if (heard[0] != slave && heard[0] != 0) return 0;
    const std::uint16_t crc = crc16(heard, have - 2);
    if (heard[have - 2] != (crc & 0xFF) || heard[have - 1] != (crc >> 8)) {
      errno = kBadCrc;
      return -1;
    }
    return static_cast<int>(have);
  }

  // Slave, time-outs and a clean input buffer for one request.
  void prepare(const LineSettings& wanted, const Exchange& exchange) {
    if (!port || !(line == wanted)) open(wanted);
    if (exchange.slave < 0 || exchange.slave > 247) {
      throw LinkError(LinkError::Kind::BadSetting,
                      "Slave address " + std::to_string(exchange.slave) + " not accepted", EINVAL);
    }
    slave = exchange.slave;
    if (!(exchange.responseTimeout > 0.0) || exchange.responseTimeout > 3600.0) {
      throw LinkError(
          LinkError::Kind::BadSetting,
          "Response time-out of " + milliseconds(exchange.responseTimeout) + " not accepted",
          EINVAL);
    }
    if (pendingGuard > 0.0 && (quietGuard || pendingAfterBytes)) waitForQuiet(pendingGuard);
    pendingGuard = 0.0;
    pendingAfterBytes = false;
    discardCountOnly = false;
    // Stale input is heard and refused, or discarded; what comes after it belongs to the answer.
    if (reportStrays) takeStrays(exchange);
    setTimeouts(exchange.responseTimeout);
    // 0 when done; -1 on POSIX systems and 1 on Windows when the port failed.
    clearErrors();
    if (!reportStrays && !port->discardInput()) failPort(lastFailure());
  }

  // Keeps a whole, checksum-correct answer among `heard` (its first `size` bytes) for the caller.
  // The bytes of a request made for the link's own purposes are not kept.
  bool keepWhole(const std::array<std::uint8_t, kMaxAdu>& heard,
                 std::size_t size) {
    const int sender = wholeAnswerFrom(heard, size);
    if (sender == 0 || discardCountOnly) return false;
    const std::size_t length = frameLength(heard.data(), kReadHoldingRegisters);
    keep({sender, Bytes(heard.begin(), heard.begin() + length), Clock::now()});
    return true;
  }

  void keep(Overheard answer) {
    answer.asked = lastAsked;
    if (overheard.size() >= kMostOverheard) overheard.erase(overheard.begin());
    overheard.push_back(std::move(answer));
  }

  // Listens until nothing has arrived for `guard` seconds; what comes is not taken as an answer
  // (a whole one is kept, the rest discarded).
  void waitForQuiet(double guard) {
    setTimeouts(guard);
    const auto giveUp = Clock::now() + std::chrono::duration<double>(guard * kMostGuardIntervals);
    std::array<std::uint8_t, kMaxAdu> heard{};
    while (Clock::now() < giveUp) {
      heard.fill(0);
      clearErrors();
      const int got = receiveFrame(heard.data(), true);
      const int error = errno;
      const bool anything = got > 0 || (got == -1 && error != ETIMEDOUT) ||
                            std::any_of(heard.begin(), heard.end(), [](auto b) { return b != 0; });
      if (!anything) return;
      if (got == -1 && error != ETIMEDOUT && !isAnswerError(error)) return;  // the port: later
      const auto shown = got > 0 ? static_cast<std::size_t>(got) : lastNonZero(heard);
      if (discardCountOnly) {
        // Where the library refused what it read, it tells not how much: the bytes seen are a
        // lower bound.
        report(TraceEvent::Kind::Discarded, {},
               (got > 0 ? "" : "at least ") + std::to_string(shown) +
                   " bytes arrived while waiting for a quiet line");
      } else {
        const bool kept = keepWhole(heard, shown);
        report(TraceEvent::Kind::Discarded, Bytes(heard.begin(), heard.begin() + shown),
               kept ? "a whole answer, kept, arrived while waiting for a quiet line"
                    : "arrived while waiting for a quiet line");
      }
      (void)port->discardInput();
    }
  }

  // Bytes waiting before the request (a late answer, a garbled one, an echo out of place) fail
  // the transaction before anything is sent.
  void takeStrays(const Exchange& exchange) {
    setTimeouts(0.0);  // no wait: only what has arrived
    std::array<std::uint8_t, kMaxAdu> heard{};
    clearErrors();
    const int got = receiveFrame(heard.data(), true);
    const int error = errno;
    const std::size_t size = got > 0 ? static_cast<std::size_t>(got) : lastNonZero(heard);
    if (got != 0 && size == 0 && !(got == -1 && isAnswerError(error))) return;
    failRejected(Bytes(heard.begin(), heard.begin() + size),
                 "Bytes arrived before the request to " + slaveText(exchange), exchange, EBUSY,
                 wholeAnswerFrom(heard, size));
  }

  // The slave whose whole, checksum-correct read answer (or exception answer) `heard` holds; 0
  // for anything else.
  static int wholeAnswerFrom(const std::array<std::uint8_t, kMaxAdu>& heard,
                             std::size_t size) {
    if (size < 5 || heard[0] == 0) return 0;
    const std::size_t length = frameLength(heard.data(), kReadHoldingRegisters);
    if (length < 5 || length > size) return 0;
    const std::uint16_t crc = crc16(heard.data(), length - 2);
    const bool crcFits = heard[length - 2] == (crc & 0xFF) && heard[length - 1] == (crc >> 8);
    return crcFits ? heard[0] : 0;
  }

  static std::size_t lastNonZero(const std::array<std::uint8_t, kMaxAdu>& b) {
    std::size_t used = b.size();
    while (used > 0 && b[used - 1] == 0) --used;
    return used;
  }

  static bool isAnswerError(int error) {
    return error == kBadCrc || error == kBadData || error == kBadSlave;
  }

  // ---- failures -------------------------------------------------------------------------------

  double guardInterval(const Exchange& exchange) const {
    return std::max(exchange.responseTimeout, kFrameGapCharacters * characterSeconds(line));
  }

  std::string slaveText(const Exchange& exchange) const {
    return "slave " + std::to_string(exchange.slave) + " on " + shownPort;
  }

  // A failure of the answer: the line must fall quiet before the next request, and the port is
  // opened afresh unless the answer merely did not come.
  [[noreturn]] void failAnswer(LinkError::Kind kind, const std::string& what,
                               const Exchange& exchange, int error = 0, int otherSlave = 0) {
    if (kind == LinkError::Kind::Timeout || kind == LinkError::Kind::BadAnswer) {
      pendingGuard = guardInterval(exchange);
      pendingAfterBytes = kind == LinkError::Kind::BadAnswer;
    }
    if (kind == LinkError::Kind::BadAnswer) close();
    throw LinkError(kind, what, error, otherSlave);
  }

  [[noreturn]] void failPort(const SystemFailure& failure) {
    const std::string why =
        endpoint.isNetwork()
            ? "Connection to " + shownPort + " failed: " + failure.text
            : "Port " + shownPort + " failed (converter unplugged?): " + failure.text;
    report(TraceEvent::Kind::PortFailure, {}, why);
    close();
    throw LinkError(LinkError::Kind::PortUnavailable, why, failure.error);
  }

  [[noreturn]] void failTimeout(const Exchange& exchange, bool echoMissing = false) {
    // Answers that run late on a network line: its round trip may have grown.
    if (port && endpoint.isNetwork()) port->measureRoundTrip();
    if (trace) {  // nearly every attempt of a search ends here: no text for a trace not kept
      const char* missing = echoMissing ? "echo of the request" : "answer";
      report(TraceEvent::Kind::Timeout, {},
             std::string("no ") + missing + " within " + milliseconds(exchange.responseTimeout));
    }
    failAnswer(LinkError::Kind::Timeout,
               std::string(echoMissing ? "No echo of the request to " : "No answer from ") +
                   slaveText(exchange) + " within " + milliseconds(exchange.responseTimeout),
               exchange, ETIMEDOUT);
  }

  [[noreturn]] void failRejected(const Bytes& heard, const std::string& what,
                                 const Exchange& exchange, int error = kBadData,
                                 int otherSlave = 0) {
    report(TraceEvent::Kind::Rejected, heard, what);
    failAnswer(LinkError::Kind::BadAnswer, what, exchange, error, otherSlave);
  }

  // An answer that cannot be taken: the read is asked again where it may be, else it fails.
  // Where reads are asked again after another device's answer, every answer refused is kept
  // for the caller: a whole one with its sender, a garbled one with none.
  [[noreturn]] void rejectAnswer(const Bytes& heard, const std::string& what,
                                 const Exchange& exchange, int error = kBadData,
                                 int otherSlave = 0) {
    if (rereadStrangers && !discardCountOnly) keep({otherSlave, heard, Clock::now()});
    if (!rereading) failRejected(heard, what, exchange, error, otherSlave);
    report(TraceEvent::Kind::Rejected, heard, what);
    throw AskAgain{};
  }

  // ---- one transaction ------------------------------------------------------------------------

  Bytes send(const Exchange& exchange, const Bytes& pdu, std::string why = {}) {
    Bytes request{static_cast<std::uint8_t>(exchange.slave)};
    request.insert(request.end(), pdu.begin(), pdu.end());
    Bytes adu = request;
    appendCrc(adu);
    if (trace) report(TraceEvent::Kind::Request, adu, std::move(why));
    clearErrors();
    if (!port->write(adu.data(), adu.size())) failPort(lastFailure());
    lastAsked = exchange.slave;
    if (recentRequests.size() >= kRecentRequests) recentRequests.erase(recentRequests.begin());
    recentRequests.push_back(adu);
    return adu;
  }

  // The converter's echo of an earlier request than `current`, handed over late (a converter
  // that holds what it receives for its latency timer): `heard` is one (as much of it as `size`
  // holds, at least its first kEchoSignature bytes), and not what `current`'s echo would be.
  bool lateEcho(const std::uint8_t* heard, std::size_t size, const Bytes& current) const {
    if (size < kEchoSignature) return false;
    const auto alike = [&](const Bytes& request) {
      const std::size_t n = std::min(size, request.size());
      return std::equal(request.begin(), request.begin() + static_cast<long>(n), heard);
    };
    if (alike(current)) return false;
    return std::any_of(recentRequests.begin(), recentRequests.end(), alike);
  }

  bool expectEcho() const {
    return echo == Echo::On || (echo == Echo::Auto && echoSeen);
  }

  void takeEcho(const Bytes& adu, const Exchange& exchange) {
    std::array<std::uint8_t, kMaxAdu> heard{};
    int got = 0;
    for (int late = 0;; ++late) {
      heard.fill(0);
      clearErrors();
      got = receiveFrame(heard.data(), false);
      if (got == -1 && errno == ETIMEDOUT) {
        if (echo == Echo::Auto) echoSeen = false;  // look for it afresh next time
        failTimeout(exchange, true);
      }
      if (got == -1 && !isAnswerError(errno)) failPort(lastFailure());
      const std::size_t size =
          got > 0 ? static_cast<std::size_t>(got) : std::max(lastNonZero(heard), kEchoSignature);
      // Decided by each echo: a late one of an earlier request is passed over.
      if (late >= kMostLateEchoes || !lateEcho(heard.data(), size, adu)) break;
      report(TraceEvent::Kind::Echo, Bytes(heard.begin(), heard.begin() + size),
             "a late echo of an earlier request, passed over");
    }
    const Bytes echoed(heard.begin(), heard.begin() + std::max(got, 0));
    if (got <= 0 || echoed != adu) {
      if (echo == Echo::Auto) echoSeen = false;
      // Where another device's late answer met the request, what came is all that is left of it.
      if (rereadStrangers && !discardCountOnly && got > 0) keep({0, echoed, Clock::now()});
      failRejected(echoed,
                   "Expected the converter's echo of the request on " + shownPort +
                       ", received something else",
                   exchange);
    }
    report(TraceEvent::Kind::Echo, echoed);
  }

  // The answer's bytes, checksum checked by the master library; throws for everything else.
  Bytes receive(const Bytes& adu, const Exchange& exchange) {
    if (expectEcho()) takeEcho(adu, exchange);
    std::array<std::uint8_t, kMaxAdu> heard{};
    clearErrors();
    const int got = receiveFrame(heard.data(), true);
    if (got > 0) return Bytes(heard.begin(), heard.begin() + got);
    const int error = errno;
    // Only a read decides that the converter echoes: the answer to a write repeats the start of
    // its request, so a write's answer that fails its check (a wrong checksum) looks like an echo.
    // A write is never made again either: it may have been carried out.
    const bool echoed = std::equal(adu.begin(), adu.begin() + kEchoSignature, heard.begin());
    // Decided by each answer: one that came before its echo once (a late answer of an earlier
    // request) does not mark the converter as one that never echoes.
    if (got == -1 && adu[1] == kReadHoldingRegisters && echo == Echo::Auto && !echoSeen &&
        echoed) {
      throw EchoRecognised{};
    }
    // The late echo of an earlier request, not another slave's answer: the converter echoes.
    // (The library read its first bytes by an answer's rules; a request's fifth byte, the high
    // byte of its count, is 0 here, so the bytes are compared whether or not they are 0.)
    if (got <= 0 && adu[1] == kReadHoldingRegisters && echo == Echo::Auto && !echoSeen &&
        lateEcho(heard.data(), std::max(lastNonZero(heard), kEchoSignature), adu)) {
      report(TraceEvent::Kind::Echo, Bytes(heard.begin(), heard.begin() + kEchoSignature),
             "a late echo of an earlier request");
      throw EchoRecognised{};
    }
    const std::size_t length = std::min(frameLength(heard.data(), adu[1]), heard.size());
    const Bytes partial(heard.begin(), heard.begin() + length);
    if (got == 0) {
      // The master library passes over an answer of another slave without looking at its
      // checksum: only a whole, checksum-correct one names its sender.
      const int sender = wholeAnswerFrom(heard, heard.size());
      if (sender != 0) {
        rejectAnswer(
            partial,
            "Answer from slave " + std::to_string(sender) + " instead of " + slaveText(exchange),
            exchange, kBadSlave, sender);
      }
      const Bytes bytes(heard.begin(), heard.begin() + std::max(length, lastNonZero(heard)));
      if (length >= 5) {
        rejectAnswer(bytes,
                     "Invalid CRC in an answer naming slave " + std::to_string(heard[0]) +
                         " instead of " + slaveText(exchange),
                     exchange, kBadCrc);
      }
      rejectAnswer(bytes, "Malformed answer naming slave " + std::to_string(heard[0]) +
                              " instead of " + slaveText(exchange),
                   exchange);
    }
    if (error == ETIMEDOUT) {
      if (heard[0] == 0 && heard[1] == 0) failTimeout(exchange);
      rejectAnswer(Bytes(heard.begin(), heard.begin() + lastNonZero(heard)),
                   "Answer from " + slaveText(exchange) + " cut short", exchange, error);
    }
    if (error == kBadCrc) {
      rejectAnswer(partial, "Invalid CRC in the answer from " + slaveText(exchange), exchange,
                   error);
    }
    if (isAnswerError(error)) {
      rejectAnswer(partial, "Malformed answer from " + slaveText(exchange), exchange, error);
    }
    // Only a port failure needs the system's words for it; a search's time-outs never get here.
    failPort(lastFailure());
  }

  // The answer must be the one to this request: same slave, same function, the expected form.
  Bytes check(const Bytes& answer, const Bytes& adu, const Exchange& exchange) {
    const std::uint8_t function = adu[1];
    // A whole frame came first, not the request's echo.
    if (echo == Echo::Auto && !echoSeen) echoAbsent = true;
    if (answer.size() >= 3 && answer[1] == (function | kExceptionFlag)) {
      const int code = answer[2];
      report(TraceEvent::Kind::Exception, answer, exceptionLabel(code));
      failAnswer(LinkError::Kind::ExceptionAnswer,
                 "Exception " + std::to_string(code) + ": " + exceptionLabel(code) + " (" +
                     slaveText(exchange) + ")",
                 exchange, code);
    }
    bool expected = answer.size() >= 4 && answer[0] == adu[0] && answer[1] == function;
    if (expected && function == kReadHoldingRegisters) {
      const std::size_t byteCount = 2 * ((std::size_t{adu[4]} << 8) | adu[5]);
      expected = answer[2] == byteCount && answer.size() == 3 + byteCount + 2;
    } else if (expected && function == kWriteMultipleRegisters) {
      expected =
          answer.size() == 8 && std::equal(adu.begin() + 2, adu.begin() + 6, answer.begin() + 2);
    }
    if (!expected) {
      rejectAnswer(answer, "Answer from " + slaveText(exchange) + " does not fit the request",
                   exchange);
    }
    report(TraceEvent::Kind::Answer, answer);
    return answer;
  }

  // Whether this port's converter echoes, learnt before the first write: a read of one register
  // at `address`, whose request is either echoed or not. Only the echo matters; what the read
  // answers is neither taken nor traced (the register may hold anything).
  void probeEcho(const LineSettings& wanted, const Exchange& exchange, int address) {
    prepare(wanted, exchange);
    const Bytes pdu{kReadHoldingRegisters, static_cast<std::uint8_t>(address >> 8),
                    static_cast<std::uint8_t>(address & 0xFF), 0, 1};
    const Bytes adu = send(exchange, pdu, "to learn whether the converter echoes");
    std::array<std::uint8_t, kMaxAdu> heard{};
    clearErrors();
    const int got = receiveFrame(heard.data(), true);
    const int error = errno;
    if (got == -1 && error != ETIMEDOUT && !isAnswerError(error)) failPort(lastFailure());
    const bool anything = got > 0 || lastNonZero(heard) > 0;
    if (std::equal(adu.begin(), adu.begin() + kEchoSignature, heard.begin())) {
      echoSeen = true;
      report(TraceEvent::Kind::Echo, Bytes(adu.begin(), adu.begin() + kEchoSignature),
             "the converter echoes every request");
    } else {
      // An answer (or nothing at all) without the request before it: no echo.
      echoAbsent = true;
      if (trace) {
        report(anything ? TraceEvent::Kind::Answer : TraceEvent::Kind::Timeout, {},
               anything ? "answered without an echo: the converter does not echo"
                        : "no answer and no echo: the converter does not echo");
      }
    }
    // The rest of what comes is not wanted: let it pass before the next request.
    if (!(got > 0 && !echoSeen)) {
      pendingGuard = guardInterval(exchange);
      discardCountOnly = true;
    }
  }

  Bytes transact(const LineSettings& wanted, const Exchange& exchange, const Bytes& pdu) {
    if (pdu[0] == kWriteMultipleRegisters && echoProbe && echo == Echo::Auto && !echoSeen &&
        !echoAbsent) {
      probeEcho(wanted, exchange, (pdu[1] << 8) | pdu[2]);
    }
    prepare(wanted, exchange);
    Bytes adu = send(exchange, pdu);
    bool echoLearnt = false;
    for (int reread = 0;; ++reread) {
      rereading = rereadStrangers && pdu[0] == kReadHoldingRegisters && reread < kMostRereads;
      try {
        Bytes answer = check(receive(adu, exchange), adu, exchange);
        rereading = false;
        return answer;
      } catch (const EchoRecognised&) {
        rereading = false;
        if (echoLearnt) {  // the echo is expected from now on: not again
          failRejected({}, "The converter's echo on " + shownPort + " is out of step", exchange);
        }
        echoLearnt = true;
        // Make the transaction again now that the echo is known; the first answer may still be
        // on its way, so the line must fall quiet first.
        report(TraceEvent::Kind::Echo, Bytes(adu.begin(), adu.begin() + kEchoSignature),
               "the converter echoes every request");
        echoSeen = true;
        waitForQuiet(guardInterval(exchange));
        setTimeouts(exchange.responseTimeout);
        adu = send(exchange, pdu);
        --reread;  // not a reread: the first real attempt
      } catch (const AskAgain&) {
        // Another device's answer, or a garbled one: once the line has fallen quiet, the read
        // is asked again (a read changes nothing in the sensor).
        rereading = false;
        waitForQuiet(guardInterval(exchange));
        setTimeouts(exchange.responseTimeout);
        adu = send(exchange, pdu, "again, after an answer it could not take");
      } catch (...) {
        rereading = false;
        throw;
      }
    }
  }

  // What arrives within `seconds` on the open port: kept as what arrives while waiting for a
  // quiet line is (and garbled bytes too, where reads are asked again); the line must then fall
  // quiet before the next request.
  bool listen(const LineSettings& wanted, const Exchange& exchange, double seconds) {
    if (!port || !(line == wanted)) return false;
    if (exchange.slave < 0 || exchange.slave > 247) return false;
    slave = exchange.slave;
    setTimeouts(seconds);
    std::array<std::uint8_t, kMaxAdu> heard{};
    clearErrors();
    const int got = receiveFrame(heard.data(), true);
    const int error = errno;
    const std::size_t size = got > 0 ? static_cast<std::size_t>(got) : lastNonZero(heard);
    if (got == -1 && error != ETIMEDOUT && !isAnswerError(error)) failPort(lastFailure());
    if (size == 0) return false;
    const Bytes bytes(heard.begin(), heard.begin() + size);
    const bool kept = keepWhole(heard, size);
    if (!kept && rereadStrangers) keep({0, bytes, Clock::now()});
    report(TraceEvent::Kind::Discarded, bytes,
           kept ? "a whole answer, kept, arrived after the request to " + slaveText(exchange)
                : "arrived after the request to " + slaveText(exchange));
    pendingGuard = guardInterval(exchange);
    pendingAfterBytes = true;
    return true;
  }
};

RtuMaster::RtuMaster() : state_(std::make_unique<State>()) {}

RtuMaster::~RtuMaster() {
  state_->close();
}

namespace {

// Where the line named `port` leads; nothing for a name that is no line (opening it says why).
std::optional<Endpoint> endpointOf(const std::string& port) {
  try {
    return Endpoint::parse(port);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<std::uint8_t> RtuMaster::transact(const LineSettings& line, const Exchange& exchange,
                                              const std::vector<std::uint8_t>& pdu) {
  const auto endpoint = endpointOf(line.port);
  const bool gateway = endpoint && endpoint->kind() == LineKind::ModbusTcp;
  if (gateway && !gateway_) {
    gateway_ = std::make_unique<ModbusTcpMaster>();
    gateway_->setTrace(trace_);
  }
  if (gateway) {
    state_->close();
  } else if (gateway_) {
    gateway_->close();
  }
  const auto attempt = [&] {
    return gateway ? gateway_->transact(line, exchange, pdu) : state_->transact(line, exchange, pdu);
  };
  const bool wasOpen = isOpen();
  try {
    return attempt();
  } catch (const LinkError& failure) {
    const bool dropped = failure.kind() == LinkError::Kind::PortUnavailable && wasOpen &&
                         endpoint && endpoint->isNetwork();
    if (!dropped || pdu[0] != kReadHoldingRegisters) throw;
    return attempt();  // connects afresh: a read can safely be made again
  }
}

Registers RtuMaster::readHoldingRegisters(const LineSettings& line, const Exchange& exchange,
                                          int address, int count) {
  const Bytes pdu{kReadHoldingRegisters, static_cast<std::uint8_t>(address >> 8),
                  static_cast<std::uint8_t>(address & 0xFF), static_cast<std::uint8_t>(count >> 8),
                  static_cast<std::uint8_t>(count & 0xFF)};
  const Bytes answer = transact(line, exchange, pdu);
  Registers values(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<std::uint16_t>(answer[3 + 2 * i] << 8 | answer[4 + 2 * i]);
  }
  return values;
}

void RtuMaster::writeHoldingRegisters(const LineSettings& line, const Exchange& exchange,
                                      int address, const Registers& values) {
  const auto count = values.size();
  Bytes pdu{kWriteMultipleRegisters,
            static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address & 0xFF),
            static_cast<std::uint8_t>(count >> 8),
            static_cast<std::uint8_t>(count & 0xFF),
            static_cast<std::uint8_t>(2 * count)};
  for (const std::uint16_t value : values) {
    pdu.push_back(static_cast<std::uint8_t>(value >> 8));
    pdu.push_back(static_cast<std::uint8_t>(value & 0xFF));
  }
  transact(line, exchange, pdu);
}

void RtuMaster::close() noexcept {
  state_->close();
  if (gateway_) gateway_->close();
}

bool RtuMaster::isOpen() const noexcept {
  return static_cast<bool>(state_->port) || (gateway_ && gateway_->isOpen());
}

void RtuMaster::setQuietGuard(bool on) {
  state_->quietGuard = on;
}

bool RtuMaster::quietGuard() const {
  return state_->quietGuard;
}

void RtuMaster::setReportStrays(bool on) {
  state_->reportStrays = on;
}

void RtuMaster::setRereadAfterStrangers(bool on) {
  state_->rereadStrangers = on;
}

std::vector<Overheard> RtuMaster::takeOverheard() {
  return std::exchange(state_->overheard, {});
}

bool RtuMaster::listen(const LineSettings& line, const Exchange& exchange, double seconds) {
  return state_->listen(line, exchange, seconds);
}

void RtuMaster::setEcho(Echo echo) {
  state_->echo = echo;
  state_->echoSeen = false;
  state_->echoAbsent = false;
}

void RtuMaster::setEchoProbe(bool on) {
  state_->echoProbe = on;
}

void RtuMaster::setTrace(TraceSink sink) {
  trace_ = sink;
  if (gateway_) gateway_->setTrace(sink);
  state_->trace = std::move(sink);
}

}  // namespace Modbus::detail
