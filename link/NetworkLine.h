#pragma once
// The network lines: a TCP connection to a transparent serial server or a Modbus TCP gateway
// (TcpLine), and one to a server that takes the line's framing over telnet (Rfc2217Line: the
// COM-PORT-OPTION of RFC 2217, with the telnet escaping of the byte 255 both ways).

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "link/ByteLine.h"
#include "link/Socket.h"

namespace Modbus::detail {

class TcpLine : public ByteLine {
 public:
  explicit TcpLine(Endpoint endpoint);
  ~TcpLine() override;
  TcpLine(const TcpLine&) = delete;
  TcpLine& operator=(const TcpLine&) = delete;

  bool open(const Framing& framing) override;
  // The framing is the server's, whatever is asked: the connection stays as it is.
  bool setFraming(const Framing& /*framing*/) override { return true; }
  void close() noexcept override;
  bool write(const std::uint8_t* bytes, std::size_t size) override;
  long read(std::uint8_t* into, std::size_t most, LineClock::time_point deadline) override;
  bool discardInput() override;
  const SystemFailure& failure() const override { return failure_; }
  double roundTrip() const override { return roundTrip_; }
  void measureRoundTrip() override;

 protected:
  bool sendRaw(const std::uint8_t* bytes, std::size_t size);
  long receiveRaw(std::uint8_t* into, std::size_t most, LineClock::time_point deadline);

  Endpoint endpoint_;
  std::optional<SocketHandle> socket_;
  SystemFailure failure_;
  double roundTrip_ = 0.0;
};

class Rfc2217Line final : public TcpLine {
 public:
  explicit Rfc2217Line(Endpoint endpoint);

  // Connects, offers the COM-PORT-OPTION and sets the framing.
  bool open(const Framing& framing) override;
  // Sends baud rate, 8 data bits, parity, stop bits and no flow control, and waits until the
  // server has confirmed each (its confirmation also measures the round trip).
  bool setFraming(const Framing& framing) override;
  bool write(const std::uint8_t* bytes, std::size_t size) override;
  long read(std::uint8_t* into, std::size_t most, LineClock::time_point deadline) override;
  bool discardInput() override;

 private:
  // Takes the telnet commands out of `raw`, answers negotiations, records confirmations; the
  // data bytes are appended to `data`.
  void parse(const std::uint8_t* raw, std::size_t size, std::vector<std::uint8_t>& data);
  void negotiate(std::uint8_t command, std::uint8_t option);
  void subnegotiation();

  enum class State { Data, Command, Option, Sub, SubCommand };
  State state_ = State::Data;
  std::uint8_t command_ = 0;
  std::vector<std::uint8_t> sub_;
  std::array<bool, 256> weWill_{};
  std::array<bool, 256> theyWill_{};
  std::vector<std::uint8_t> pending_;  // data parsed but not yet read
  // The framing values the server confirmed last, by COM-PORT-OPTION command (1..4).
  std::array<std::optional<std::uint32_t>, 5> confirmed_{};
  Framing framing_;
  bool framingSet_ = false;
};

// The bytes of one telnet subnegotiation of the COM-PORT-OPTION: IAC SB 44 `command` value...
// IAC SE, every 255 in the value doubled.
std::vector<std::uint8_t> comPortCommand(std::uint8_t command, const std::vector<std::uint8_t>& value);
// `bytes` with every 255 doubled, as telnet carries data.
std::vector<std::uint8_t> telnetEscaped(const std::uint8_t* bytes, std::size_t size);

}  // namespace Modbus::detail
