// Link objects: answers that belong to their request, links side by side, the trace.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "link/Link.h"
#include "link/Modbus.h"
#include "sim/VirtualSensor.h"

namespace {

using Modbus::Link;
using Modbus::LinkError;
using Modbus::LinkSettings;
using Modbus::RegisterValue;

// The expected messages and trace bytes below spell out 7, and 8 for the address nobody answers,
// so a change here must be made there too.
constexpr int kSlave = 7;
// Ample for an answer on a busy machine.
constexpr double kAnswerTimeout = 1.5;

// Started before it is returned, since settingsFor needs the pty's path at once. The tests keep
// the sensor alive longer than the Link that uses it, so the port still exists when the link is
// destroyed.
std::unique_ptr<Sim::VirtualSensor> startedSensor(Sim::Config config) {
  auto sensor = std::make_unique<Sim::VirtualSensor>(std::move(config));
  sensor->start();
  return sensor;
}

Sim::Config sensorAt(int address, int baudrate = 19200, char parity = 'E') {
  Sim::Config config;
  config.address = address;
  config.baudrate = baudrate;
  config.parity = parity;
  config.byteorder = 0;
  return config;
}

// Builds settings that match the sensor, so a test starts from a working line and spoils just what
// it is about. config must be the one the sensor was started with; stop bits stay at the default
// of LinkSettings. The time-out is in seconds: 0.05 shows up as 50 ms in the messages.
LinkSettings settingsFor(const Sim::VirtualSensor& sensor, const Sim::Config& config,
                         double timeout) {
  LinkSettings settings;
  settings.comport = sensor.devicePath();
  settings.MBadress = config.address;
  settings.baudrate = config.baudrate;
  settings.parity = std::string(1, config.parity);
  settings.byteorder = config.byteorder;
  settings.MBTimeout = timeout;
  return settings;
}

// A sensor that answers later than the first read's time-out. The first read fails; its answer
// arrives while the link waits before the second request. The second read, with a time-out long
// enough for the sensor, must get its own value, never the first one's.
TEST(LateAnswers, AreNeverTakenAsTheAnswerToTheNextRequest) {
  struct Case {
    const char* name;
    const char* type;
    int first;
    std::vector<std::uint16_t> firstRegisters;
    int second;
    std::vector<std::uint16_t> secondRegisters;
    RegisterValue secondValue;
  };
  // An answer to a register read carries slave, function, byte count and data but no register
  // address, so a late answer of the right length would pass for the next one. Both reads of a
  // case therefore have the same type and length. In the first case 0x41A8, 0x0000 is 21.0, while
  // the late answer, 0x4479, 0x8CCD, would give about 998.2.
  const Case cases[] = {
      {"density, then temperature", "float", 300, {0x4479, 0x8CCD}, 310, {0x41A8, 0x0000}, 21.0},
      {"two plain registers", "uint16", 320, {1111}, 330, {2222}, std::int64_t{2222}},
      {"two texts", "string", 340, {0x4142, 0x4344}, 350, {0x5758, 0x595A}, std::string("WXYZ")},
  };
  constexpr double kLateBy = 0.35;     // the sensor's answer time
  constexpr double kTooShort = 0.3;    // the first read's time-out
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sim::Config config = sensorAt(kSlave);
    config.answerDelay = std::chrono::milliseconds(static_cast<int>(kLateBy * 1000));
    auto sensor = startedSensor(config);
    sensor->setRegisters(c.first, c.firstRegisters);
    sensor->setRegisters(c.second, c.secondRegisters);
    Link link(settingsFor(*sensor, config, kTooShort));

    try {
      link.read(c.type, c.first, 4);
      ADD_FAILURE() << "an answer later than the time-out was taken";
    } catch (const LinkError& failure) {
      EXPECT_EQ(failure.kind(), LinkError::Kind::Timeout);
    }
    // The same link is configured again instead of making a new one, because it has to remember
    // that an answer may still be on its way.
    LinkSettings patient = link.settings();
    patient.MBTimeout = kAnswerTimeout;
    link.configure(patient);
    EXPECT_EQ(link.read(c.type, c.second, 4), c.secondValue);
  }
}

// The guard costs nothing after a successful transaction, and a caller that checks answers itself
// can turn it off: then the late answer is heard (here as the answer to the same request), which
// is what the settings search relies on to notice a slow sensor.
TEST(LateAnswers, WithoutTheGuardTheLateAnswerIsHeard) {
  Sim::Config config = sensorAt(kSlave);
  config.answerDelay = std::chrono::milliseconds(600);
  auto sensor = startedSensor(config);
  sensor->setRegisters(320, {1111});
  Link link(settingsFor(*sensor, config, 0.3));
  link.setQuietGuard(false);
  EXPECT_THROW(link.read("uint16", 320, 0), LinkError);
  // Changed after the first request went out, so the value tells which request was answered: 1111
  // belongs to the first, 2222 to the second. With a delay of 600 ms and a time-out of 300 ms, the
  // first answer arrives about 300 ms into the second read.
  sensor->setRegisters(320, {2222});
  LinkSettings patient = link.settings();
  patient.MBTimeout = kAnswerTimeout;
  link.configure(patient);
  // The first request's answer (1111) arrives while the second waits.
  EXPECT_EQ(link.read("uint16", 320, 0), RegisterValue{std::int64_t{1111}});
}

TEST(LinkObjects, TwoPortsOnTwoThreadsKeepTheirOwnSettingsAndValues) {
  const Sim::Config firstConfig = sensorAt(3, 19200, 'E');
  // Address, speed, parity and register value all differ, so a setting or an answer that leaked
  // from one link to the other would cost a match.
  const Sim::Config secondConfig = sensorAt(9, 9600, 'O');
  auto first = startedSensor(firstConfig);
  auto second = startedSensor(secondConfig);
  first->setRegisters(400, {101});
  second->setRegisters(400, {202});
  const LinkSettings processWide = Modbus::currentSettings();

  // Each thread makes its own Link and counts in its own variable, and the counters are read only
  // after both joins, so no lock is needed. They are passed with std::ref because std::thread
  // copies its arguments.
  const auto readMany = [](const LinkSettings& settings, std::int64_t expected, int& matches) {
    Link link(settings);
    for (int i = 0; i < 40; ++i) {
      if (link.read("uint16", 400, 0) == RegisterValue{expected}) ++matches;
    }
  };
  int firstMatches = 0;
  int secondMatches = 0;
  std::thread a(readMany, settingsFor(*first, firstConfig, kAnswerTimeout), 101,
                std::ref(firstMatches));
  std::thread b(readMany, settingsFor(*second, secondConfig, kAnswerTimeout), 202,
                std::ref(secondMatches));
  a.join();
  b.join();
  EXPECT_EQ(firstMatches, 40);
  EXPECT_EQ(secondMatches, 40);
  EXPECT_EQ(Modbus::currentSettings(), processWide) << "no process-wide setting was touched";
}

TEST(LinkObjects, LastFailureNamesTheLineUntilATransactionSucceeds) {
  Sim::Config config = sensorAt(kSlave);
  auto sensor = startedSensor(config);
  LinkSettings settings = settingsFor(*sensor, config, 0.05);
  settings.MBadress = kSlave + 1;  // nobody there
  Link link(settings);
  EXPECT_THROW(link.read("uint16", 10, 0), LinkError);
  ASSERT_TRUE(link.lastFailure().has_value());
  EXPECT_EQ(link.lastFailure()->kind(), LinkError::Kind::Timeout);
  // A request refused for its own count leaves the line's failure in place.
  EXPECT_THROW(link.read("rawdata", 10, 0), LinkError);
  EXPECT_EQ(link.lastFailure()->kind(), LinkError::Kind::Timeout);

  // This address does answer, so the time-out grows from 50 ms to 1.5 s: a busy machine must not
  // turn the success that clears the failure into another time-out.
  settings.MBadress = kSlave;
  settings.MBTimeout = kAnswerTimeout;
  link.configure(settings);
  EXPECT_NO_THROW(link.read("uint16", 10, 0));
  EXPECT_FALSE(link.lastFailure().has_value());
}

TEST(LinkObjects, MessagesNameTheCauseOfEveryAnswerFault) {
  struct Case {
    Sim::Fault fault;
    LinkError::Kind kind;
    std::string message;  // with PORT standing for the pty's path
  };
  const Case cases[] = {
      {Sim::Fault::Silent, LinkError::Kind::Timeout, "No answer from slave 7 on PORT within 50 ms"},
      {Sim::Fault::BadChecksum, LinkError::Kind::BadAnswer,
       "Invalid CRC in the answer from slave 7 on PORT"},
      {Sim::Fault::OtherAddress, LinkError::Kind::BadAnswer,
       "Answer from slave 8 instead of slave 7 on PORT"},
      {Sim::Fault::ExceptionAnswer, LinkError::Kind::ExceptionAnswer,
       "Exception 2: illegal data address (slave 7 on PORT)"},
  };
  for (const Case& c : cases) {
    Sim::Config config = sensorAt(kSlave);
    // exceptionCode is left alone, and the text expected for ExceptionAnswer counts on its default
    // being 2.
    config.fault = c.fault;
    auto sensor = startedSensor(config);
    // Only the silent sensor runs into the time-out, and its message names 50 ms; the others
    // answer and get ample time.
    const double timeout = c.fault == Sim::Fault::Silent ? 0.05 : kAnswerTimeout;
    Link link(settingsFor(*sensor, config, timeout));
    std::string expected = c.message;
    // Each message holds PORT once. Without it find would return npos and replace would throw
    // std::out_of_range.
    expected.replace(expected.find("PORT"), 4, sensor->devicePath());
    try {
      link.read("uint16", 10, 0);
      ADD_FAILURE() << c.message;
    } catch (const LinkError& failure) {
      EXPECT_EQ(failure.kind(), c.kind) << c.message;
      EXPECT_EQ(std::string(failure.what()), expected);
      EXPECT_EQ(failure.otherSlave(), c.fault == Sim::Fault::OtherAddress ? 8 : 0);
    }
  }
}

TEST(Trace, OneLinePerEventWithTheFrameBytes) {
  Sim::Config config = sensorAt(kSlave);
  auto sensor = startedSensor(config);
  sensor->setRegisters(10, {0x0102});
  // Declared before the link, whose trace callback holds a reference to it, so that it outlives
  // the link.
  std::vector<Modbus::TraceEvent> events;
  Link link(settingsFor(*sensor, config, kAnswerTimeout));
  link.setTrace([&](const Modbus::TraceEvent& event) { events.push_back(event); });

  link.read("uint16", 10, 0);
  LinkSettings absent = link.settings();
  absent.MBadress = 8;
  absent.MBTimeout = 0.05;
  link.configure(absent);
  EXPECT_THROW(link.read("uint16", 10, 0), LinkError);

  using Kind = Modbus::TraceEvent::Kind;
  std::vector<Kind> kinds;
  for (const auto& event : events) kinds.push_back(event.kind);
  // One Settings event for two reads: the second changes only the address and the time-out,
  // neither of which is a setting of the serial line.
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Settings, Kind::Request, Kind::Answer, Kind::Request,
                                      Kind::Timeout}));
  ASSERT_EQ(events.size(), 5u);
  // Slave 7, function 3, register 10, one register, and the checksum, low byte first.
  EXPECT_EQ(events[1].bytes, (std::vector<std::uint8_t>{0x07, 0x03, 0x00, 0x0A, 0x00, 0x01, 0xA4,
                                                        0x6E}));
  // Slave, function, byte count, two data bytes and two checksum bytes make 7. The register value
  // 0x0102 travels high byte first, so bytes 3 and 4 are 0x01 and 0x02.
  EXPECT_EQ(events[2].bytes.size(), 7u);
  EXPECT_EQ(events[2].bytes[3], 0x01);
  EXPECT_EQ(events[2].bytes[4], 0x02);

  const std::string port = sensor->devicePath();
  const std::regex time(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )");
  const std::string settings = Modbus::traceLine(events[0]);
  EXPECT_TRUE(std::regex_search(settings, time)) << settings;
  EXPECT_NE(settings.find(port + " == settings 19200 baud, parity E, 1 stop bit"),
            std::string::npos)
      << settings;
  const std::string request = Modbus::traceLine(events[1]);
  EXPECT_NE(request.find(port + " -> request 07 03 00 0a 00 01 a4 6e"), std::string::npos)
      << request;
  // The blank after the last 02 shows that more bytes follow; the checksum itself is not compared.
  EXPECT_NE(Modbus::traceLine(events[2]).find(" <- answer 07 03 02 01 02 "), std::string::npos);
  EXPECT_NE(Modbus::traceLine(events[4]).find(" <- time-out no answer within 50 ms"),
            std::string::npos)
      << Modbus::traceLine(events[4]);
}

}  // namespace
