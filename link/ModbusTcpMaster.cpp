#include "link/ModbusTcpMaster.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "link/ByteLine.h"
#include "link/Endpoint.h"

namespace Modbus::detail {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = LineClock;

constexpr std::uint8_t kReadHoldingRegisters = 0x03;
constexpr std::uint8_t kWriteMultipleRegisters = 0x10;
constexpr std::uint8_t kExceptionFlag = 0x80;
constexpr std::size_t kHeader = 7;  // transaction id, protocol id, length, unit id
constexpr std::size_t kMostPdu = 253;
// The gateway's own exceptions: no path to the device, no answer from it.
constexpr int kGatewayPathUnavailable = 0x0A;
constexpr int kGatewayNoAnswer = 0x0B;
// How long the next request waits for the gateway's late answer to the one before.
constexpr auto kMostLateWait = std::chrono::seconds(3);

std::string milliseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g ms", std::round(seconds * 1e4) / 10.0);
  return text;
}

const char* exceptionLabel(int code) {
  const char* name = exceptionName(code);
  return name != nullptr ? name : "unknown exception";
}

}  // namespace

struct ModbusTcpMaster::State {
  std::unique_ptr<ByteLine> port;
  Endpoint endpoint;
  std::string portText;  // the endpoint's text as given
  std::string shown;
  std::uint16_t transaction = 0;
  // A request whose answer had not come by its time-out: a gateway serves one request at a time
  // and answers each (exception 11 when the device did not), so the next request waits for it.
  std::optional<std::uint16_t> unanswered;
  // False once a wait for a late answer heard nothing at all: a gateway that stays silent is not
  // waited for again until it answers something.
  bool answersEvery = true;
  TraceSink trace;

  void report(TraceEvent::Kind kind, Bytes bytes = {}, std::string text = {}) const {
    if (!trace) return;
    TraceEvent event;
    event.time = std::chrono::system_clock::now();
    event.kind = kind;
    event.port = shown;
    event.bytes = std::move(bytes);
    event.text = std::move(text);
    trace(event);
  }

  void close() noexcept {
    if (port) port->close();
    port.reset();
    unanswered.reset();
    answersEvery = true;
  }

  // Reads the frame after a header already read; false when it did not come whole.
  bool readFrame(Bytes& answer, Clock::time_point deadline) {
    answer.assign(kHeader, 0);
    if (!readAll(answer.data(), kHeader, deadline)) return false;
    const std::size_t size = std::size_t{answer[4]} << 8 | answer[5];
    if (answer[2] != 0 || answer[3] != 0 || size < 2 || size - 1 > kMostPdu) {
      failRejected(answer, "Bytes from " + shown + " are no Modbus TCP frame");
    }
    answer.resize(kHeader + size - 1);
    // The rest of a frame follows its header at once.
    if (!readAll(answer.data() + kHeader, size - 1, Clock::now() + kMostLateWait)) {
      failRejected(answer, "A frame from " + shown + " was cut short");
    }
    return true;
  }

  // Lets the gateway finish the request it is still serving: its answer is read and dropped.
  void awaitUnanswered() {
    const auto deadline = Clock::now() + kMostLateWait;
    Bytes answer;
    bool heard = false;
    while (unanswered && readFrame(answer, deadline)) {
      heard = true;
      report(TraceEvent::Kind::Discarded, answer, "the answer to an earlier request, late");
      if ((answer[0] << 8 | answer[1]) == *unanswered) unanswered.reset();
    }
    unanswered.reset();
    answersEvery = heard;
  }

  std::string slaveText(const Exchange& exchange) const {
    return "slave " + std::to_string(exchange.slave) + " on " + shown;
  }

  [[noreturn]] void failPort(const std::string& what, int error) {
    report(TraceEvent::Kind::PortFailure, {}, what);
    close();
    throw LinkError(LinkError::Kind::PortUnavailable, what, error);
  }

  [[noreturn]] void failLine() {
    const SystemFailure failure = port->failure();
    failPort("Connection to " + shown + " failed: " + failure.text, failure.error);
  }

  [[noreturn]] void failRejected(const Bytes& heard, const std::string& what, int otherSlave = 0) {
    report(TraceEvent::Kind::Rejected, heard, what);
    close();  // out of step: connect afresh
    throw LinkError(LinkError::Kind::BadAnswer, what, EPROTO, otherSlave);
  }

  void connect(const LineSettings& line) {
    if (port && line.port == portText) return;
    close();
    try {
      endpoint = Endpoint::parse(line.port);
    } catch (const std::invalid_argument& e) {
      throw LinkError(LinkError::Kind::PortUnavailable, e.what(), EINVAL);
    }
    portText = line.port;
    shown = endpoint.shownName();
    report(TraceEvent::Kind::Settings, {}, "Modbus TCP, unit id = slave address");
    auto fresh = makeByteLine(endpoint);
    if (!fresh->open(Framing{line.baudrate, line.parity, line.stopbits})) {
      const std::string what = endpoint.unreachable(fresh->failure().text);
      report(TraceEvent::Kind::PortFailure, {}, what);
      throw LinkError(LinkError::Kind::PortUnavailable, what, fresh->failure().error);
    }
    port = std::move(fresh);
  }

  // All of `size` bytes by `deadline`; false when they did not come.
  bool readAll(std::uint8_t* into, std::size_t size, Clock::time_point deadline) {
    std::size_t have = 0;
    while (have < size) {
      const long got = port->read(into + have, size - have, deadline);
      if (got < 0) failLine();
      if (got == 0) return false;
      have += static_cast<std::size_t>(got);
    }
    return true;
  }

  Bytes transact(const LineSettings& line, const Exchange& exchange, const Bytes& pdu) {
    if (exchange.slave < 1 || exchange.slave > 247) {
      throw LinkError(LinkError::Kind::BadSetting,
                      "Slave address " + std::to_string(exchange.slave) + " not accepted", EINVAL);
    }
    if (!(exchange.responseTimeout > 0.0) || exchange.responseTimeout > 3600.0) {
      throw LinkError(LinkError::Kind::BadSetting,
                      "Response time-out of " + milliseconds(exchange.responseTimeout) +
                          " not accepted",
                      EINVAL);
    }
    connect(line);
    if (unanswered && answersEvery) awaitUnanswered();
    // Answers to earlier requests that came after their time-out.
    if (!port->discardInput()) failLine();
    const std::uint16_t id = ++transaction;
    const auto length = static_cast<std::uint16_t>(pdu.size() + 1);
    Bytes request{static_cast<std::uint8_t>(id >> 8),     static_cast<std::uint8_t>(id & 0xFF),
                  0,
                  0,
                  static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF),
                  static_cast<std::uint8_t>(exchange.slave)};
    request.insert(request.end(), pdu.begin(), pdu.end());
    report(TraceEvent::Kind::Request, request);
    if (!port->write(request.data(), request.size())) failLine();

    const auto wait = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(exchange.responseTimeout + port->roundTrip()));
    const auto deadline = Clock::now() + wait;
    for (;;) {
      Bytes answer;
      if (!readFrame(answer, deadline)) {
        unanswered = id;
        timeout(exchange);
      }
      answersEvery = true;
      const std::uint16_t answered = static_cast<std::uint16_t>(answer[0] << 8 | answer[1]);
      if (answered != id) {
        report(TraceEvent::Kind::Discarded, answer, "the answer to an earlier request, late");
        continue;
      }
      return check(answer, request, exchange);
    }
  }

  [[noreturn]] void timeout(const Exchange& exchange, const std::string& why = {}) {
    port->measureRoundTrip();
    const std::string what = "No answer from " + slaveText(exchange) + " within " +
                             milliseconds(exchange.responseTimeout) + why;
    report(TraceEvent::Kind::Timeout, {}, what);
    throw LinkError(LinkError::Kind::Timeout, what, ETIMEDOUT);
  }

  // The answer's unit id and PDU, checked against the request.
  Bytes check(const Bytes& answer, const Bytes& request, const Exchange& exchange) {
    const std::uint8_t function = request[kHeader];
    if (answer[6] != request[6]) {
      failRejected(answer,
                   "Answer from slave " + std::to_string(answer[6]) + " instead of " +
                       slaveText(exchange),
                   answer[6]);
    }
    if (answer.size() >= kHeader + 2 && answer[kHeader] == (function | kExceptionFlag)) {
      const int code = answer[kHeader + 1];
      if (code == kGatewayPathUnavailable || code == kGatewayNoAnswer) {
        report(TraceEvent::Kind::Exception, answer, exceptionLabel(code));
        timeout(exchange, ": the gateway answered exception " + std::to_string(code) + " (" +
                              exceptionLabel(code) + ")");
      }
      report(TraceEvent::Kind::Exception, answer, exceptionLabel(code));
      throw LinkError(LinkError::Kind::ExceptionAnswer,
                      "Exception " + std::to_string(code) + ": " + exceptionLabel(code) + " (" +
                          slaveText(exchange) + ")",
                      code);
    }
    const Bytes pdu(answer.begin() + kHeader, answer.end());
    const Bytes unitAndPdu(answer.begin() + kHeader - 1, answer.end());
    bool expected = !pdu.empty() && pdu[0] == function;
    if (expected && function == kReadHoldingRegisters) {
      const std::size_t byteCount =
          2 * ((std::size_t{request[kHeader + 3]} << 8) | request[kHeader + 4]);
      expected = pdu.size() == 2 + byteCount && pdu[1] == byteCount;
    } else if (expected && function == kWriteMultipleRegisters) {
      expected = pdu.size() == 5 && std::equal(request.begin() + kHeader + 1,
                                               request.begin() + kHeader + 5, pdu.begin() + 1);
    }
    if (!expected) {
      failRejected(answer, "Answer from " + slaveText(exchange) + " does not fit the request");
    }
    report(TraceEvent::Kind::Answer, answer);
    return unitAndPdu;
  }
};

ModbusTcpMaster::ModbusTcpMaster() : state_(std::make_unique<State>()) {}

ModbusTcpMaster::~ModbusTcpMaster() {
  state_->close();
}

std::vector<std::uint8_t> ModbusTcpMaster::transact(const LineSettings& line,
                                                    const Exchange& exchange,
                                                    const std::vector<std::uint8_t>& pdu) {
  return state_->transact(line, exchange, pdu);
}

void ModbusTcpMaster::close() noexcept {
  state_->close();
}

bool ModbusTcpMaster::isOpen() const noexcept {
  return static_cast<bool>(state_->port);
}

void ModbusTcpMaster::setTrace(TraceSink sink) {
  state_->trace = std::move(sink);
}

}  // namespace Modbus::detail
