#include "link/NetworkLine.h"

#include <cerrno>

#include "link/SerialLine.h"

namespace Modbus::detail {
namespace {

// How long a connection and a server's confirmation of the framing may take.
constexpr double kConnectSeconds = 3.0;
constexpr auto kConfirmWait = std::chrono::seconds(2);

// Telnet (RFC 854, 856, 858) and its COM-PORT-OPTION (RFC 2217).
constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                       kSe = 240;
constexpr std::uint8_t kBinary = 0, kSuppressGoAhead = 3, kComPort = 44;
constexpr std::uint8_t kSetBaudrate = 1, kSetDatasize = 2, kSetParity = 3, kSetStopsize = 4,
                       kSetControl = 5;
// The server answers a client's command with the command's number plus this.
constexpr std::uint8_t kServerOffset = 100;

bool acceptedOption(std::uint8_t option) {
  return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

std::uint8_t parityCode(char parity) {
  return parity == 'N' ? 1 : parity == 'O' ? 2 : 3;
}

std::vector<std::uint8_t> bigEndian(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

}  // namespace

std::vector<std::uint8_t> telnetEscaped(const std::uint8_t* bytes, std::size_t size) {
  std::vector<std::uint8_t> out;
  out.reserve(size + 4);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(bytes[i]);
    if (bytes[i] == kIac) out.push_back(kIac);
  }
  return out;
}

std::vector<std::uint8_t> comPortCommand(std::uint8_t command,
                                         const std::vector<std::uint8_t>& value) {
  std::vector<std::uint8_t> out{kIac, kSb, kComPort, command};
  const auto escaped = telnetEscaped(value.data(), value.size());
  out.insert(out.end(), escaped.begin(), escaped.end());
  out.push_back(kIac);
  out.push_back(kSe);
  return out;
}

// ---- TcpLine --------------------------------------------------------------------------------

TcpLine::TcpLine(Endpoint endpoint) : endpoint_(std::move(endpoint)) {}

TcpLine::~TcpLine() {
  TcpLine::close();
}

bool TcpLine::open(const Framing&) {
  close();
  double took = 0.0;
  socket_ = connectTcp(endpoint_.host(), endpoint_.tcpPort(), kConnectSeconds, failure_, took);
  if (!socket_) return false;
  roundTrip_ = took;
  measureRoundTrip();
  return true;
}

void TcpLine::close() noexcept {
  if (socket_) closeSocket(*socket_);
  socket_.reset();
}

void TcpLine::measureRoundTrip() {
  if (!socket_) return;
  if (const auto measured = smoothedRoundTrip(*socket_)) roundTrip_ = *measured;
}

bool TcpLine::sendRaw(const std::uint8_t* bytes, std::size_t size) {
  return sendAll(*socket_, bytes, size, failure_);
}

long TcpLine::receiveRaw(std::uint8_t* into, std::size_t most, LineClock::time_point deadline) {
  return receiveSome(*socket_, into, most, deadline, failure_);
}

bool TcpLine::write(const std::uint8_t* bytes, std::size_t size) {
  return sendRaw(bytes, size);
}

long TcpLine::read(std::uint8_t* into, std::size_t most, LineClock::time_point deadline) {
  return receiveRaw(into, most, deadline);
}

bool TcpLine::discardInput() {
  return discardReceived(*socket_, failure_);
}

// ---- Rfc2217Line ----------------------------------------------------------------------------

Rfc2217Line::Rfc2217Line(Endpoint endpoint) : TcpLine(std::move(endpoint)) {}

bool Rfc2217Line::open(const Framing& framing) {
  state_ = State::Data;
  sub_.clear();
  pending_.clear();
  weWill_.fill(false);
  theyWill_.fill(false);
  framingSet_ = false;
  if (!TcpLine::open(framing)) return false;
  // Binary both ways (no line-end rewriting), no go-aheads, and the COM-PORT-OPTION.
  const std::uint8_t offer[] = {kIac, kWill, kBinary,          kIac, kDo,   kBinary,
                                kIac, kWill, kSuppressGoAhead, kIac, kDo,   kSuppressGoAhead,
                                kIac, kWill, kComPort};
  for (const std::uint8_t option : {kBinary, kSuppressGoAhead, kComPort}) weWill_[option] = true;
  for (const std::uint8_t option : {kBinary, kSuppressGoAhead}) theyWill_[option] = true;
  if (!sendRaw(offer, sizeof offer)) return false;
  if (!setFraming(framing)) {
    close();
    return false;
  }
  return true;
}

bool Rfc2217Line::setFraming(const Framing& framing) {
  if (!socket_) return false;
  if (framingSet_ && framing == framing_) return true;
  framingSet_ = false;
  confirmed_.fill(std::nullopt);
  std::vector<std::uint8_t> commands;
  const auto add = [&](std::uint8_t command, const std::vector<std::uint8_t>& value) {
    const auto bytes = comPortCommand(command, value);
    commands.insert(commands.end(), bytes.begin(), bytes.end());
  };
  add(kSetBaudrate, bigEndian(static_cast<std::uint32_t>(framing.baudrate)));
  add(kSetDatasize, {8});
  add(kSetParity, {parityCode(framing.parity)});
  add(kSetStopsize, {static_cast<std::uint8_t>(framing.stopbits == 2 ? 2 : 1)});
  add(kSetControl, {1});  // no flow control
  const auto start = LineClock::now();
  if (!sendRaw(commands.data(), commands.size())) return false;
  const auto deadline = start + kConfirmWait;
  const auto allConfirmed = [&] {
    return confirmed_[kSetBaudrate] && confirmed_[kSetDatasize] && confirmed_[kSetParity] &&
           confirmed_[kSetStopsize];
  };
  std::vector<std::uint8_t> data;
  std::uint8_t raw[512];
  while (!allConfirmed()) {
    const long got = receiveRaw(raw, sizeof raw, deadline);
    if (got < 0) return false;
    if (got == 0) {
      failure_ = {ETIMEDOUT,
                  "the server did not confirm the line settings (is it an RFC 2217 server? a "
                  "transparent one is named socket://)"};
      failure_.framingRefused = true;
      return false;
    }
    parse(raw, static_cast<std::size_t>(got), data);
  }
  // Bytes that came before the confirmations belong to the old settings.
  pending_.clear();
  roundTrip_ = std::chrono::duration<double>(LineClock::now() - start).count();
  const std::uint32_t wanted[] = {0, static_cast<std::uint32_t>(framing.baudrate), 8,
                                  parityCode(framing.parity),
                                  static_cast<std::uint32_t>(framing.stopbits == 2 ? 2 : 1)};
  for (std::uint8_t command = kSetBaudrate; command <= kSetStopsize; ++command) {
    if (*confirmed_[command] != wanted[command]) {
      static constexpr const char* kNames[] = {"", "baud rate", "data size", "parity",
                                               "stop bits"};
      failure_ = {EINVAL, std::string("the server does not take the ") + kNames[command] +
                              " asked for (it confirmed " + std::to_string(*confirmed_[command]) +
                              ")"};
      failure_.framingRefused = true;
      return false;
    }
  }
  framing_ = framing;
  framingSet_ = true;
  return true;
}

bool Rfc2217Line::write(const std::uint8_t* bytes, std::size_t size) {
  const auto escaped = telnetEscaped(bytes, size);
  return sendRaw(escaped.data(), escaped.size());
}

long Rfc2217Line::read(std::uint8_t* into, std::size_t most, LineClock::time_point deadline) {
  std::uint8_t raw[512];
  while (pending_.empty()) {
    const long got = receiveRaw(raw, sizeof raw, deadline);
    if (got <= 0) return got;
    parse(raw, static_cast<std::size_t>(got), pending_);
  }
  const std::size_t taken = std::min(most, pending_.size());
  std::copy(pending_.begin(), pending_.begin() + static_cast<long>(taken), into);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(taken));
  return static_cast<long>(taken);
}

bool Rfc2217Line::discardInput() {
  std::uint8_t raw[512];
  for (;;) {
    const long got = receiveRaw(raw, sizeof raw, LineClock::now());
    if (got < 0) return false;
    if (got == 0) break;
    parse(raw, static_cast<std::size_t>(got), pending_);
  }
  pending_.clear();
  return true;
}

void Rfc2217Line::parse(const std::uint8_t* raw, std::size_t size,
                        std::vector<std::uint8_t>& data) {
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t byte = raw[i];
    switch (state_) {
      case State::Data:
        if (byte == kIac) {
          state_ = State::Command;
        } else {
          data.push_back(byte);
        }
        break;
      case State::Command:
        if (byte == kIac) {
          data.push_back(kIac);
          state_ = State::Data;
        } else if (byte == kSb) {
          sub_.clear();
          state_ = State::Sub;
        } else if (byte >= kWill && byte <= kDont) {
          command_ = byte;
          state_ = State::Option;
        } else {
          state_ = State::Data;  // NOP, go-ahead, break and the like: nothing for a data line
        }
        break;
      case State::Option:
        negotiate(command_, byte);
        state_ = State::Data;
        break;
      case State::Sub:
        if (byte == kIac) {
          state_ = State::SubCommand;
        } else if (sub_.size() < 64) {
          sub_.push_back(byte);
        }
        break;
      case State::SubCommand:
        if (byte == kSe) {
          subnegotiation();
          state_ = State::Data;
        } else {
          if (sub_.size() < 64) sub_.push_back(byte);  // IAC IAC: a 255 in the value
          state_ = State::Sub;
        }
        break;
    }
  }
}

void Rfc2217Line::negotiate(std::uint8_t command, std::uint8_t option) {
  std::uint8_t reply = 0;
  if (command == kDo && !weWill_[option]) {
    reply = acceptedOption(option) ? kWill : kWont;
    weWill_[option] = reply == kWill;
  } else if (command == kDont && weWill_[option]) {
    weWill_[option] = false;
    reply = kWont;
  } else if (command == kWill && !theyWill_[option]) {
    reply = acceptedOption(option) ? kDo : kDont;
    theyWill_[option] = reply == kDo;
  } else if (command == kWont && theyWill_[option]) {
    theyWill_[option] = false;
    reply = kDont;
  }
  if (reply == 0) return;
  const std::uint8_t answer[] = {kIac, reply, option};
  (void)sendRaw(answer, sizeof answer);  // a failed connection shows at the next read or write
}

void Rfc2217Line::subnegotiation() {
  if (sub_.size() < 3 || sub_[0] != kComPort) return;
  const int command = sub_[1] - kServerOffset;
  if (command < kSetBaudrate || command > kSetStopsize) return;  // line and modem states
  std::uint32_t value = 0;
  for (std::size_t i = 2; i < sub_.size(); ++i) value = value << 8 | sub_[i];
  confirmed_[static_cast<std::size_t>(command)] = value;
}

// ---- the byte line of an endpoint -----------------------------------------------------------

std::unique_ptr<ByteLine> makeByteLine(const Endpoint& endpoint) {
  switch (endpoint.kind()) {
    case LineKind::Serial: return std::make_unique<SerialLine>(endpoint.text());
    case LineKind::Rfc2217: return std::make_unique<Rfc2217Line>(endpoint);
    default: return std::make_unique<TcpLine>(endpoint);
  }
}

}  // namespace Modbus::detail
