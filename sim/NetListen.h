#pragma once
// The virtual sensor's line served over TCP, as a serial device server or a gateway serves a
// real one: `--listen socket://127.0.0.1:PORT` passes the bytes as they are, at the line's
// framing given on the command line; `rfc2217://` also takes baud rate, parity and stop bits
// from the client (telnet COM-PORT-OPTION) and sets them on the line, so that the sensor answers
// only at its own settings; `modbus-tcp://` is a gateway: each Modbus TCP request becomes an RTU
// request on the line, its answer a Modbus TCP answer, and no answer within the gateway's
// time-out exception 11.
//
// One client at a time, as a serial server has; a second one is refused until the first leaves.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "link/Endpoint.h"

namespace Sim {

struct ListenConfig {
  Modbus::Endpoint endpoint;  // a network line: where to listen and how to serve
  int tcpPort = 0;            // 0: a free one
  std::string device;         // the pty the sensor serves
  int baudrate = 19200;       // the line's framing until a client sets another
  char parity = 'E';
  int stopbits = 1;
  std::chrono::milliseconds gatewayTimeout{100};
  // Tests: after this many requests from a client, the connection is closed (a server that
  // drops it); negative: never. `mute`: connections are accepted and nothing is ever answered.
  long dropAfter = -1;
  bool mute = false;
};

class NetListener {
 public:
  // Listens at once (throws std::system_error when the address is taken); serves on a thread.
  explicit NetListener(ListenConfig config);
  ~NetListener();
  NetListener(const NetListener&) = delete;
  NetListener& operator=(const NetListener&) = delete;

  // The TCP port listened on (the one asked for, or the system's choice for port 0).
  int port() const { return port_; }

 private:
  void serve();
  void serveClient(int client);

  ListenConfig config_;
  int listener_ = -1;
  int port_ = 0;
  int line_ = -1;  // the pty's slave side, as a server's serial port
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The `--listen` value checked: a network line on a loopback address; `port` gets its TCP port
// (0 for "any free one").
Modbus::Endpoint listenEndpoint(const std::string& text, int& port);

}  // namespace Sim
