/*
 * Puts a serial line on a loopback TCP port. listenEndpoint checks the address text; the
 * NetListener constructor opens socket and line and starts one thread, which serves one client at
 * a time until the destructor sets stop_ and joins it. serveClient relays raw bytes, speaks telnet
 * with RFC 2217 through TelnetServer, or acts as a gateway that turns each Modbus TCP request into
 * an RTU frame and its answer back. The idle waits last at most 100 ms so that stop_ is noticed
 * soon.
 */
#include "sim/NetListen.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "sim/RtuFrame.h"

namespace Sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// TelnetServer::take relies on these values: the commands from kWill to kDont are exactly the ones
// followed by an option byte.
constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                       kSe = 240;
constexpr std::uint8_t kComPort = 44;

// Reads errno, so nothing that may change it can come between the failed call and this one.
[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// B0 stands for a rate without a constant here; setLine and the RFC 2217 baud command both test
// for it.
speed_t speedOf(int baudrate) {
  switch (baudrate) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;
  }
}

// Sets the line as a serial server sets its port; false for a framing it has no speed for. On
// a pty the kernel keeps the speed, CSTOPB, PARODD and INPCK (not PARENB), which is what the
// sensor reads the framing from. A setting that changes nothing is no failure.
bool setLine(int fd, int baudrate, char parity, int stopbits) {
  const speed_t speed = speedOf(baudrate);
  if (speed == B0) return false;
  termios line{};
  ::tcgetattr(fd, &line);
  ::cfmakeraw(&line);
  ::cfsetispeed(&line, speed);
  ::cfsetospeed(&line, speed);
  // The old framing has to be cleared before the new one is set, else two stop bits or odd parity
  // from an earlier setting would stay.
  line.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | PARODD);
  line.c_iflag &= ~static_cast<tcflag_t>(INPCK | IMAXBEL);
  line.c_cflag |= CREAD | CLOCAL;
  if (stopbits == 2) line.c_cflag |= CSTOPB;
  // With PARENB not kept on a pty, INPCK tells that there is parity and PARODD which: 'N' sets
  // neither, 'E' INPCK alone, 'O' both.
  if (parity != 'N') {
    line.c_cflag |= PARENB;
    line.c_iflag |= INPCK;
  }
  if (parity == 'O') line.c_cflag |= PARODD;
  // With both at 0 a read returns at once with whatever is there, even nothing.
  line.c_cc[VMIN] = 0;
  line.c_cc[VTIME] = 0;
  ::tcsetattr(fd, TCSANOW, &line);
  return true;
}

// False means the connection is lost, and the callers then end it. Partial sends continue where
// they stopped.
bool sendAll(int fd, const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would by
    // default end the process.
    const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
    } else if (!(sent == -1 && (errno == EINTR || errno == EAGAIN))) {
      return false;
    } else {
      // The client socket does not block, so a full send buffer shows as EAGAIN; this waits for
      // room before the next try.
      pollfd out{fd, POLLOUT, 0};
      ::poll(&out, 1, 100);
    }
  }
  return true;
}

// Gives up after a second, or at the first real error, and drops the rest without telling the
// caller: a line nobody reads must not hold the serving thread.
void writeLine(int fd, const Bytes& bytes) {
  std::size_t done = 0;
  const auto giveUp = Clock::now() + std::chrono::seconds(1);
  while (done < bytes.size() && Clock::now() < giveUp) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote > 0) done += static_cast<std::size_t>(wrote);
    else if (!(wrote == -1 && (errno == EINTR || errno == EAGAIN))) return;
  }
}

// Waits up to `ms` for the first of `fds` to have input: its index, -1 for none, -2 on a
// hang-up or error.
int waitInput(const std::vector<int>& fds, int ms) {
  std::vector<pollfd> watched;
  for (const int fd : fds) watched.push_back(pollfd{fd, POLLIN, 0});
  // A timeout and an interrupted poll look the same to the callers, which simply loop.
  if (::poll(watched.data(), watched.size(), ms) <= 0) return -1;
  for (std::size_t i = 0; i < watched.size(); ++i) {
    // Input is tested before a hang-up, so the last bytes of a closing side are still read. The
    // order of `fds` is also their priority.
    if ((watched[i].revents & POLLIN) != 0) return static_cast<int>(i);
    if ((watched[i].revents & (POLLHUP | POLLERR)) != 0) return -2;
  }
  return -1;
}

// The telnet side of an RFC 2217 server: the client's data, and its commands answered.
struct TelnetServer {
  // Kept between calls of take, so a command split over two received blocks is still understood.
  enum class State { Data, Command, Option, Sub, SubCommand } state = State::Data;
  std::uint8_t command = 0;
  // The current subnegotiation with doubled 255s already reduced to one; bytes beyond 64 are
  // dropped, so one that never ends cannot grow.
  Bytes sub;
  // Options agreed on, per direction. One already agreed gets no second answer, which keeps the
  // two ends from confirming each other without end.
  std::array<bool, 256> weWill{};
  std::array<bool, 256> theyWill{};
  // The framing in force for this client; serveClient must fill these three before the first take.
  int baudrate;
  char parity;
  int stopbits;

  // Data bytes into `data`, replies into `reply`; `changed` when the framing changed.
  void take(const std::uint8_t* raw, std::size_t size, Bytes& data, Bytes& reply, bool& changed) {
    for (std::size_t i = 0; i < size; ++i) {
      const std::uint8_t byte = raw[i];
      switch (state) {
        case State::Data:
          if (byte == kIac) state = State::Command;
          else data.push_back(byte);
          break;
        case State::Command:
          // A doubled 255 is one data byte of that value.
          if (byte == kIac) {
            data.push_back(kIac);
            state = State::Data;
          } else if (byte == kSb) {
            sub.clear();
            state = State::Sub;
          } else if (byte >= kWill) {
            command = byte;
            state = State::Option;
          } else {
            state = State::Data;
          }
          break;
        case State::Option: {
          const bool accepted = byte == 0 || byte == 3 || byte == kComPort;
          if (command == kWill && !theyWill[byte]) {
            theyWill[byte] = accepted;
            reply.insert(reply.end(), {kIac, accepted ? kDo : kDont, byte});
          } else if (command == kDo && !weWill[byte]) {
            // The COM port option is agreed in one direction only: the client's WILL is answered
            // with DO, but its DO with WONT, since the client is the side that sends the settings.
            weWill[byte] = accepted && byte != kComPort;
            reply.insert(reply.end(), {kIac, weWill[byte] ? kWill : kWont, byte});
          } else if (command == kWont && theyWill[byte]) {
            theyWill[byte] = false;
            reply.insert(reply.end(), {kIac, kDont, byte});
          } else if (command == kDont && weWill[byte]) {
            weWill[byte] = false;
            reply.insert(reply.end(), {kIac, kWont, byte});
          }
          state = State::Data;
          break;
        }
        case State::Sub:
          if (byte == kIac) state = State::SubCommand;
          else if (sub.size() < 64) sub.push_back(byte);
          break;
        case State::SubCommand:
          if (byte == kSe) {
            comPort(reply, changed);
            state = State::Data;
          } else {
            // After a 255 anything but the end mark belongs to the contents; a doubled 255 thus
            // adds a single one.
            if (sub.size() < 64) sub.push_back(byte);
            state = State::Sub;
          }
          break;
      }
    }
  }

  // `sub` holds the option, the command and a value with its high byte first: 00 00 25 80 is 9600.
  // Anything shorter than three bytes or for another option is ignored. The answer reports the
  // setting in force afterwards, so a refused value shows the client the old one.
  void comPort(Bytes& reply, bool& changed) {
    if (sub.size() < 3 || sub[0] != kComPort) return;
    const std::uint8_t what = sub[1];
    std::uint32_t value = 0;
    for (std::size_t i = 2; i < sub.size(); ++i) value = value << 8 | sub[i];
    Bytes answer;
    switch (what) {
      case 1:  // baud rate; 0 asks for the current one
        // An unsupported rate such as 250000 leaves the current one in place.
        if (value != 0 && speedOf(static_cast<int>(value)) != B0) {
          // Only ever raised here, never reset: one block can carry several commands, and a later
          // one that changes nothing must not hide an earlier change.
          changed = changed || baudrate != static_cast<int>(value);
          baudrate = static_cast<int>(value);
        }
        value = static_cast<std::uint32_t>(baudrate);
        answer = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                  static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
        break;
      case 2:  // data size: 8 only
        answer = {8};
        break;
      case 3: {  // parity: 1 none, 2 odd, 3 even
        // Other values, including a query with 0, keep the current parity.
        const char wanted = value == 1 ? 'N' : value == 2 ? 'O' : value == 3 ? 'E' : parity;
        changed = changed || wanted != parity;
        parity = wanted;
        answer = {static_cast<std::uint8_t>(parity == 'N' ? 1 : parity == 'O' ? 2 : 3)};
        break;
      }
      case 4: {  // stop bits: 1 or 2
        const int wanted = value == 1 || value == 2 ? static_cast<int>(value) : stopbits;
        changed = changed || wanted != stopbits;
        stopbits = wanted;
        answer = {static_cast<std::uint8_t>(stopbits)};
        break;
      }
      case 5:  // flow control: none
        answer = {1};
        break;
      default:
        return;  // the rest of the option is not needed here
    }
    // The server's answer carries the command number plus 100: baud rate 1 is answered as 101.
    reply.insert(reply.end(), {kIac, kSb, kComPort, static_cast<std::uint8_t>(what + 100)});
    for (const std::uint8_t byte : answer) {
      reply.push_back(byte);
      if (byte == kIac) reply.push_back(kIac);
    }
    reply.insert(reply.end(), {kIac, kSe});
  }
};

// The counterpart of what take undoes: 1, 255, 2 goes out as 1, 255, 255, 2, else the client would
// read the 255 as the start of a command.
Bytes escaped(const std::uint8_t* bytes, std::size_t size) {
  Bytes out;
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(bytes[i]);
    if (bytes[i] == kIac) out.push_back(kIac);
  }
  return out;
}

// The length of the RTU answer at the start of `frame` as far as its first bytes tell; 0 while
// more are needed.
std::size_t answerLength(const Bytes& frame) {
  // All lengths include the address and the two CRC bytes. An exception has 5 bytes and an echoed
  // write 8; other answers give their byte count third, so ten registers make 3 + 20 + 2 = 25.
  if (frame.size() < 3) return 0;
  if ((frame[1] & 0x80) != 0) return 5;
  if (frame[1] == 0x10 || frame[1] == 0x06) return 8;
  return 3 + std::size_t{frame[2]} + 2;
}

}  // namespace

Modbus::Endpoint listenEndpoint(const std::string& text, int& port) {
  // Port 0 asks the system for a free one; a line to connect to never has it.
  const bool anyPort = text.size() > 2 && text.compare(text.size() - 2, 2, ":0") == 0;
  const auto endpoint =
      Modbus::Endpoint::parse(anyPort ? text.substr(0, text.size() - 1) + "1" : text);
  port = anyPort ? 0 : endpoint.tcpPort();
  if (!endpoint.isNetwork())
    throw std::invalid_argument("--listen takes socket://, rfc2217:// or modbus-tcp://");
  in_addr address{};
  if (::inet_pton(AF_INET, endpoint.host().c_str(), &address) != 1 ||
      (ntohl(address.s_addr) >> 24) != 127)
    throw std::invalid_argument("--listen serves loopback addresses only (127.x.x.x)");
  return endpoint;
}

NetListener::NetListener(ListenConfig config) : config_(std::move(config)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ == -1) fail("socket");
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(config_.tcpPort));
  ::inet_pton(AF_INET, config_.endpoint.host().c_str(), &address.sin_addr);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == -1 ||
      ::listen(listener_, 4) == -1) {
    // close may change errno, so it is kept for the message. The destructor does not run when a
    // constructor throws, hence the closing by hand here and below.
    const int error = errno;
    ::close(listener_);
    errno = error;
    fail("listen");
  }
  // Reads back the port really bound, which matters when port 0 left the choice to the system.
  socklen_t size = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  // O_NOCTTY keeps the line from becoming the controlling terminal; O_NONBLOCK is what lets
  // writeLine keep its time limit.
  line_ = ::open(config_.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (line_ == -1) {
    const int error = errno;
    ::close(listener_);
    errno = error;
    fail("open the line");
  }
  setLine(line_, config_.baudrate, config_.parity, config_.stopbits);
  // Started last, since serve uses both descriptors at once.
  thread_ = std::thread([this] { serve(); });
}

NetListener::~NetListener() {
  // The thread must have ended before the descriptors are closed, or it would go on polling
  // numbers that may by then belong to other files.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(line_);
  ::close(listener_);
}

void NetListener::serve() {
  while (!stop_) {
    if (waitInput({listener_}, 100) != 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // The client may have gone between the poll and the accept; the loop just waits for the next.
    if (client == -1) continue;
    // Sends small frames at once rather than holding them back to be merged.
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    serveClient(client);
    ::close(client);
  }
}

// Returning ends the connection; serve closes the socket.
void NetListener::serveClient(int client) {
  const Modbus::LineKind kind = config_.endpoint.kind();
  TelnetServer telnet{};
  telnet.baudrate = config_.baudrate;
  telnet.parity = config_.parity;
  telnet.stopbits = config_.stopbits;
  // The previous client may have changed the framing, so each one starts from the configured
  // values. The flush after it drops bytes left over from before.
  if (kind == Modbus::LineKind::Rfc2217) setLine(line_, telnet.baudrate, telnet.parity, telnet.stopbits);
  ::tcflush(line_, TCIOFLUSH);
  Bytes request;  // Modbus TCP: the request being collected
  // Counted against dropAfter, where a negative value means no limit. With 2, the third request
  // ends the connection: a raw or telnet block still reaches the line first, a gateway request
  // does not.
  long requests = 0;
  std::array<std::uint8_t, 1024> buffer{};
  while (!stop_) {
    const int ready = waitInput({client, line_}, 100);
    if (ready == -2) return;
    if (ready == -1) continue;
    if (ready == 1) {  // the line: what the sensor sent
      const ssize_t got = ::read(line_, buffer.data(), buffer.size());
      // A gateway reads its answers in the request loop below, so what arrives here is late or
      // unasked for and is dropped. `mute` drops both directions while the connection stays open.
      if (got <= 0 || config_.mute || kind == Modbus::LineKind::ModbusTcp) continue;
      const Bytes out = kind == Modbus::LineKind::Rfc2217
                            ? escaped(buffer.data(), static_cast<std::size_t>(got))
                            : Bytes(buffer.begin(), buffer.begin() + got);
      if (!sendAll(client, out)) return;
      continue;
    }
    const ssize_t got = ::recv(client, buffer.data(), buffer.size(), 0);
    if (got == 0 || (got == -1 && errno != EINTR && errno != EAGAIN)) return;
    if (got < 0) continue;
    if (config_.mute) continue;
    const auto size = static_cast<std::size_t>(got);
    if (kind == Modbus::LineKind::Socket) {
      writeLine(line_, Bytes(buffer.begin(), buffer.begin() + got));
      if (config_.dropAfter >= 0 && ++requests > config_.dropAfter) return;
      continue;
    }
    if (kind == Modbus::LineKind::Rfc2217) {
      Bytes data;
      Bytes reply;
      bool changed = false;
      telnet.take(buffer.data(), size, data, reply, changed);
      // Before the data is written, so that a request following the command in the same block goes
      // out with the new framing.
      if (changed) setLine(line_, telnet.baudrate, telnet.parity, telnet.stopbits);
      if (!reply.empty() && !sendAll(client, reply)) return;
      if (!data.empty()) {
        writeLine(line_, data);
        if (config_.dropAfter >= 0 && ++requests > config_.dropAfter) return;
      }
      continue;
    }
    // The gateway: whole Modbus TCP requests, one at a time.
    request.insert(request.end(), buffer.begin(), buffer.begin() + got);
    // One received block may hold several requests or part of one; an incomplete rest stays in
    // `request` for the next block.
    while (request.size() >= 7) {
      // The length field counts the bytes after itself, from the unit address on: a 12-byte read
      // request says 6. At least 2 are needed for address and function, so one[7] exists below.
      const std::size_t length = std::size_t{request[4]} << 8 | request[5];
      if (length < 2 || length > 254) return;  // no Modbus TCP: the connection goes
      if (request.size() < 6 + length) break;
      const Bytes one(request.begin(), request.begin() + static_cast<long>(6 + length));
      request.erase(request.begin(), request.begin() + static_cast<long>(6 + length));
      if (config_.dropAfter >= 0 && ++requests > config_.dropAfter) return;
      // The RTU frame is the request without its first six bytes and with a CRC added: those 12
      // bytes become 8. appendCrc has to come last, as the CRC covers the rest.
      Frame rtu(one.begin() + 6, one.end());
      appendCrc(rtu);
      ::tcflush(line_, TCIFLUSH);
      writeLine(line_, rtu);
      Frame answer;
      const auto giveUp = Clock::now() + config_.gatewayTimeout;
      while (Clock::now() < giveUp) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now()).count();
        // The time left is cut to whole milliseconds; waiting at least 1 keeps the last fraction
        // from becoming a busy loop of zero waits.
        if (waitInput({line_}, static_cast<int>(std::max<long long>(1, left))) != 0) continue;
        const ssize_t read = ::read(line_, buffer.data(), buffer.size());
        if (read > 0) answer.insert(answer.end(), buffer.begin(), buffer.begin() + read);
        const std::size_t want = answerLength(answer);
        if (want != 0 && answer.size() >= want) {
          answer.resize(want);
          break;
        }
      }
      Bytes pdu;
      // The wait may have run out with part of an answer, so length and CRC are both tested before
      // it is passed on.
      if (answerLength(answer) != 0 && answer.size() == answerLength(answer) &&
          hasValidCrc(answer)) {
        pdu.assign(answer.begin() + 1, answer.end() - 2);
      } else {
        // A failed read with function 3 is answered with 0x83 0x0B.
        pdu = {static_cast<std::uint8_t>(one[7] | 0x80), 0x0B};  // no answer from the device
      }
      // Copying the first seven bytes keeps the transaction number by which the client matches the
      // reply. Only the length is renewed: a 25-byte RTU answer leaves a 22-byte PDU, so it says
      // 23 with the unit address.
      Bytes reply(one.begin(), one.begin() + 7);
      const auto replyLength = static_cast<std::uint16_t>(pdu.size() + 1);
      reply[4] = static_cast<std::uint8_t>(replyLength >> 8);
      reply[5] = static_cast<std::uint8_t>(replyLength & 0xFF);
      reply.insert(reply.end(), pdu.begin(), pdu.end());
      if (!sendAll(client, reply)) return;
    }
  }
}

}  // namespace Sim
