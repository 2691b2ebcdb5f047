// The link on network lines: the virtual sensor's line served over TCP in this process, as a
// transparent server, an RFC 2217 server and a Modbus TCP gateway; the endpoint's parsing, and
// the telnet escaping.

#include <gtest/gtest.h>
#include <termios.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "SensorOnPty.h"
#include "link/Endpoint.h"
#include "link/Link.h"
#include "link/NetworkLine.h"
#include "sim/NetListen.h"
#include "sim/VirtualSensor.h"

namespace LinkTest {
namespace {

using Modbus::Endpoint;
using Modbus::LineKind;
using Modbus::LinkError;

TEST(Endpoints, EveryKindIsParsedOnceAndWhatIsNoLineIsRefusedWithTheForms) {
  struct Case {
    const char* text;
    LineKind kind;
    const char* shown;
    bool setsFraming;
  };
  const Case cases[] = {
      {"/dev/ttyUSB0", LineKind::Serial, "/dev/ttyUSB0", true},
      {"socket://127.0.0.1:4001", LineKind::Socket, "socket://127.0.0.1:4001", false},
      {"RFC2217://localhost:7000/", LineKind::Rfc2217, "rfc2217://localhost:7000", true},
      {"modbus-tcp://[::1]:502", LineKind::ModbusTcp, "modbus-tcp://[::1]:502", false},
  };
  for (const Case& c : cases) {
    const Endpoint endpoint = Endpoint::parse(c.text);
    EXPECT_EQ(endpoint.kind(), c.kind) << c.text;
    EXPECT_EQ(endpoint.shownName(), c.shown) << c.text;
    EXPECT_EQ(endpoint.canSetFraming(), c.setsFraming) << c.text;
    EXPECT_EQ(endpoint.carriesRtu(), c.kind != LineKind::ModbusTcp) << c.text;
  }
  EXPECT_EQ(Endpoint::parse("socket://127.0.0.1:4001").sameLineKey(),
            Endpoint::parse("SOCKET://127.0.0.1:4001/").sameLineKey());

  const struct {
    const char* text;
    const char* why;
  } refused[] = {
      {"tcp://127.0.0.1:4001", "\"tcp://\" is no kind of line known here"},
      {"socket://127.0.0.1", "the TCP port is missing"},
      {"socket://:4001", "the host is missing"},
      {"socket://127.0.0.1:0", "from 1 to 65535"},
      {"socket://127.0.0.1:65536", "from 1 to 65535"},
      {"socket://127.0.0.1:40x1", "from 1 to 65535"},
      {"rfc2217://a b:4001", "characters no host name has"},
      {"modbus-tcp://::1:502", "[ADDRESS]:PORT"},
      {"", "the name is empty"},
  };
  for (const auto& r : refused) {
    const auto problem = Endpoint::problem(r.text);
    ASSERT_TRUE(problem.has_value()) << r.text;
    EXPECT_NE(problem->find(r.why), std::string::npos) << *problem;
    EXPECT_NE(problem->find("rfc2217://HOST:PORT"), std::string::npos) << *problem;
  }
}

TEST(Telnet, TheByte255IsDoubledInDataAndInComPortValues) {
  const std::uint8_t data[] = {0x01, 0xFF, 0x03, 0xFF};
  EXPECT_EQ(Modbus::detail::telnetEscaped(data, sizeof data),
            (std::vector<std::uint8_t>{0x01, 0xFF, 0xFF, 0x03, 0xFF, 0xFF}));
  // 65535 baud: IAC SB COM-PORT-OPTION SET-BAUDRATE 00 00 FF FF IAC SE, every 255 doubled.
  EXPECT_EQ(Modbus::detail::comPortCommand(1, {0x00, 0x00, 0xFF, 0xFF}),
            (std::vector<std::uint8_t>{0xFF, 0xFA, 44, 1, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xF0}));
}

// The sensor on its pty, served over TCP as `kind` with the line's own framing as the server's.
struct ServedSensor {
  explicit ServedSensor(const std::string& scheme, Sim::Config config, long dropAfter = -1,
                        bool mute = false)
      : config(config), sensor(config) {
    sensor.start();
    int port = 0;
    Sim::ListenConfig listen{Sim::listenEndpoint(scheme + "://127.0.0.1:0", port), port,
                             sensor.devicePath(), config.baudrate, config.parity, 1,
                             std::chrono::milliseconds(150), dropAfter, mute};
    listener = std::make_unique<Sim::NetListener>(std::move(listen));
    url = scheme + "://127.0.0.1:" + std::to_string(listener->port());
  }

  Modbus::LinkSettings settings(int address, int baudrate, char parity, int stopbits = 1) const {
    Modbus::LinkSettings s;
    s.comport = url;
    s.MBadress = address;
    s.baudrate = baudrate;
    s.parity = std::string(1, parity);
    s.stopbits = stopbits;
    s.byteorder = 0;
    s.MBTimeout = kTimeout;
    return s;
  }

  Sim::Config config;
  Sim::VirtualSensor sensor;
  std::unique_ptr<Sim::NetListener> listener;
  std::string url;
};

TEST(NetworkLink, ReadAndWriteOverEveryKindOfServer) {
  for (const char* scheme : {"socket", "rfc2217", "modbus-tcp"}) {
    SCOPED_TRACE(scheme);
    ServedSensor served(scheme, sensorConfig(7, 9600, 'O'));
    Modbus::Link link(served.settings(7, 9600, 'O'));
    link.write("uint", 1000, 1, std::int64_t{4711});
    EXPECT_EQ(served.sensor.registers(1000, 1), std::vector<std::uint16_t>{4711});
    // Register values with the byte 255 in them cross the telnet escaping both ways.
    link.write("uint", 1001, 1, std::int64_t{0xFFFF});
    link.write("uint", 1002, 1, std::int64_t{0x00FF});
    EXPECT_EQ(link.readRegisters(1001, 2), (Modbus::Registers{0xFFFF, 0x00FF}));
    EXPECT_EQ(std::get<std::int64_t>(link.read("uint", 1000, 1)), 4711);
  }
}

TEST(NetworkLink, AnRfc2217ServerTakesEachFramingAndTheSensorAnswersOnlyAtItsOwn) {
  ServedSensor served("rfc2217", sensorConfig(7, 9600, 'O'));
  Modbus::Link link(served.settings(7, 19200, 'E'));
  link.configure([&] {
    auto s = served.settings(7, 19200, 'E');
    s.MBTimeout = kNoAnswerTimeout;
    return s;
  }());
  EXPECT_EQ(failureKind([&] { link.readRegisters(1000, 1); }), LinkError::Kind::Timeout);
  auto odd = served.settings(7, 9600, 'E');
  odd.MBTimeout = kNoAnswerTimeout;
  link.configure(odd);  // the right speed, the wrong parity
  EXPECT_EQ(failureKind([&] { link.readRegisters(1000, 1); }), LinkError::Kind::Timeout);
  link.configure(served.settings(7, 9600, 'O', 2));
  EXPECT_NO_THROW(link.readRegisters(1000, 1));
  // Two stop bits reached the line: the pty holds what the server set.
  const int fd = ::open(served.sensor.devicePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_NE(fd, -1);
  termios line{};
  ASSERT_EQ(::tcgetattr(fd, &line), 0);
  ::close(fd);
  EXPECT_NE(line.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(::cfgetospeed(&line), speed_t{B9600});
}

TEST(NetworkLink, AGatewaysExceptions10And11MeanNobodyAnsweredThere) {
  Sim::Config config = sensorConfig(7);
  config.missingRegisters = {60000};
  ServedSensor served("modbus-tcp", config);
  Modbus::Link link(served.settings(9, 19200, 'E'));  // nobody at 9: the gateway answers 11
  try {
    link.readRegisters(1000, 1);
    FAIL() << "no time-out";
  } catch (const LinkError& e) {
    EXPECT_EQ(e.kind(), LinkError::Kind::Timeout) << e.what();
    EXPECT_NE(std::string(e.what()).find("exception 11 (gateway target device failed to respond)"),
              std::string::npos)
        << e.what();
  }
  // A device's own exception stays one.
  link.configure(served.settings(7, 19200, 'E'));
  EXPECT_EQ(failureKind([&] { link.readRegisters(60000, 1); }),
            LinkError::Kind::ExceptionAnswer);
}

TEST(NetworkLink, AGatewayThatAnswersLateIsWaitedForBeforeTheNextRequest) {
  // The gateway waits 150 ms for the device; the link gives up after 50 ms, and the gateway's
  // late exception must not be taken for the next request's answer.
  ServedSensor served("modbus-tcp", sensorConfig(7));
  Modbus::Link link;
  auto quick = served.settings(9, 19200, 'E');
  quick.MBTimeout = kNoAnswerTimeout;
  link.configure(quick);
  EXPECT_EQ(failureKind([&] { link.readRegisters(1000, 1); }), LinkError::Kind::Timeout);
  served.sensor.setRegisters(1000, {1234});
  link.configure(served.settings(7, 19200, 'E'));
  EXPECT_EQ(link.readRegisters(1000, 1), Modbus::Registers{1234});
}

TEST(NetworkLink, ADroppedConnectionIsMadeAgainForAReadAndNeverForAWrite) {
  // Every connection closes once its second request has reached the line.
  ServedSensor served("socket", sensorConfig(7), 1);
  Modbus::Link link(served.settings(7, 19200, 'E'));
  served.sensor.setRegisters(1000, {42});
  EXPECT_EQ(link.readRegisters(1000, 1), Modbus::Registers{42});
  // The second read loses its answer with the connection, and is made again on a new one.
  EXPECT_EQ(link.readRegisters(1000, 1), Modbus::Registers{42});
  served.sensor.clearRequests();
  try {  // the new connection's second request
    link.write("uint", 1000, 1, std::int64_t{43});
    FAIL() << "the write was taken for done";
  } catch (const LinkError& e) {
    EXPECT_EQ(e.kind(), LinkError::Kind::PortUnavailable) << e.what();
    EXPECT_NE(std::string(e.what()).find(served.url), std::string::npos) << e.what();
  }
  // The write went out once: it reached the sensor, its answer was lost with the connection.
  // The sensor may take the request a little after the server let go of the client; a second
  // write, had there been one, was sent before the write failed and comes right behind it.
  const auto writes = [&] {
    int count = 0;
    for (const auto& request : served.sensor.requests()) count += request.function == 0x10;
    return count;
  };
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (writes() == 0 && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(writes(), 1);
}

TEST(NetworkLink, AServerThatNeverAnswersIsATimeOutAndOneThatIsGoneNamesTheServer) {
  ServedSensor served("rfc2217", sensorConfig(7), -1, true);
  Modbus::Link link(served.settings(7, 19200, 'E'));
  // An RFC 2217 server that never confirms the framing.
  try {
    link.readRegisters(1000, 1);
    FAIL() << "no failure";
  } catch (const LinkError& e) {
    EXPECT_EQ(e.kind(), LinkError::Kind::BadSetting) << e.what();
    EXPECT_NE(std::string(e.what()).find("did not confirm the line settings"), std::string::npos)
        << e.what();
  }
  ServedSensor mute("socket", sensorConfig(7), -1, true);
  link.configure(mute.settings(7, 19200, 'E'));
  EXPECT_EQ(failureKind([&] { link.readRegisters(1000, 1); }), LinkError::Kind::Timeout);
  const std::string gone = mute.url;
  mute.listener.reset();  // nobody listens there any more
  try {
    link.readRegisters(1000, 1);
    FAIL() << "no failure";
  } catch (const LinkError& e) {
    EXPECT_EQ(e.kind(), LinkError::Kind::PortUnavailable) << e.what();
    EXPECT_NE(std::string(e.what()).find(gone), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace LinkTest
