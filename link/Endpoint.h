#pragma once
// Where a line is reached, parsed once from the text the user gives:
//   /dev/ttyUSB0, COM5          a serial port of this computer;
//   socket://HOST:PORT          a transparent serial server: the bytes of the line over TCP, its
//                               framing fixed on the server;
//   rfc2217://HOST:PORT         a serial server that also takes baud rate, parity and stop bits
//                               (telnet COM-PORT-OPTION, RFC 2217);
//   modbus-tcp://HOST:PORT      a gateway that turns Modbus TCP into RTU (unit id = slave
//                               address), its framing fixed on the gateway.
// The endpoint owns what differs between them: the name shown, whether it can be opened, the
// claim, the latency advice, and what it can do (set the framing, carry RTU frames).

#include <optional>
#include <string>

namespace Modbus {

enum class LineKind { Serial, Socket, Rfc2217, ModbusTcp };

class Endpoint {
 public:
  // Throws std::invalid_argument with a sentence that names the fault and the form to use.
  static Endpoint parse(const std::string& text);
  // The sentence parse() would throw, or nothing.
  static std::optional<std::string> problem(const std::string& text);

  LineKind kind() const { return kind_; }
  // The text as given.
  const std::string& text() const { return text_; }
  bool isNetwork() const { return kind_ != LineKind::Serial; }
  // The serial port's name (as given), or the server's host and TCP port.
  const std::string& host() const { return host_; }
  int tcpPort() const { return tcpPort_; }

  // "COM12", "/dev/ttyUSB0", "socket://127.0.0.1:4001" (the scheme in lower case).
  std::string shownName() const;
  // One name per line, whatever its spelling: a symbolic link and its target are one serial
  // port; the same server's address twice is one network line.
  std::string sameLineKey() const;

  // Capabilities. Baud rate, parity and stop bits can be set from here (a serial port, an
  // RFC 2217 server); otherwise the server's are used as they are.
  bool canSetFraming() const { return kind_ == LineKind::Serial || kind_ == LineKind::Rfc2217; }
  // The line carries RTU frames (checksums, a converter's echo, stray bytes); a Modbus TCP
  // gateway carries its own frames instead.
  bool carriesRtu() const { return kind_ != LineKind::ModbusTcp; }
  // The word for the thing in messages: "port", "server", "gateway".
  const char* noun() const;

  // Empty when the line can be opened (a serial port opened for a moment, a server connected to
  // and left again); otherwise a sentence for a person that names the cause.
  std::optional<std::string> checkOpenable() const;
  // Claims the line for the rest of the process: a serial port with an advisory lock (on Windows
  // a named mutex), so that a second program on the same port is told it is busy. A network line
  // is the server's to share or refuse; it is claimed within this process only. The reason it
  // cannot be claimed, or nothing once claimed; claiming the same line again succeeds.
  std::optional<std::string> claim() const;
  // Lets go of this process's claim (a program whose sessions end before it does: the window,
  // when its sensor window closes).
  void release() const;

  // The sentence for a network line that cannot be connected to, for the reason `why`.
  std::string unreachable(const std::string& why) const;

  // The latency timer of the converter, while this program uses it, where the system reports
  // one (serial ports only), and how to lower it.
  std::optional<int> latencyInUse() const;
  std::string latencyAdvice() const;

 private:
  LineKind kind_ = LineKind::Serial;
  std::string text_;
  std::string host_;
  int tcpPort_ = 0;
};

// The scheme of a network line ("socket", "rfc2217", "modbus-tcp"); empty for a serial port.
const char* schemeOf(LineKind kind);

// How to name a line, for help texts.
extern const char* const kEndpointForms;

}  // namespace Modbus
