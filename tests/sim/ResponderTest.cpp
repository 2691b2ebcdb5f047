// The devices of a line at the byte level, without a pty: framing, the bus's routing, echo and
// the line-true schedule of the bytes sent back.

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <stdexcept>
#include <string>

#include "discovery/SupportFunctions.h"
#include "sim/Responder.h"

namespace {

using Sim::DeviceKind;
using Sim::Frame;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// The tests that leave speed and parity of the bus at their defaults are answered with this state,
// so it has to match those defaults.
constexpr Sim::LineState kEven19200{19200, 'E', 1};

// Works on its own copy, so the caller's bytes stay without a CRC.
Frame request(Frame bytes) {
  Sim::appendCrc(bytes);
  return bytes;
}

// Asks for 7 registers from 101, the 14 characters of the identity. The request is 8 bytes with
// its CRC, and a full answer is 5 + 14 = 19.
Frame identityRead(int slave) {
  return request({static_cast<std::uint8_t>(slave), 3, 0, 101, 0, 7});
}

// Hands over the whole frame in one call. The state is the sender's side of the line, which a test
// can set apart from the configuration of the bus.
Sim::Reply send(Sim::Responder& line, const Frame& bytes, Sim::LineState state = kEven19200) {
  return line.receive(bytes.data(), bytes.size(), state);
}

// Needs an answer of at least 5 bytes with no echo before it; 19 bytes give 14 characters.
std::string textOf(const Frame& answer) {
  // slave, function, byte count, then the registers' bytes, then the CRC
  return {answer.begin() + 3, answer.end() - 2};
}

// With no identity given, the device serves its default text, as address 12 of mixedBus() does.
Sim::SlaveConfig device(DeviceKind kind, int address, std::string identity = {}) {
  Sim::SlaveConfig slave;
  slave.kind = kind;
  slave.address = address;
  slave.identity = std::move(identity);
  return slave;
}

// Two sensors, one of each family, and the two kinds of foreign device.
Sim::BusConfig mixedBus() {
  Sim::BusConfig bus;
  // Tests change entries by position, so the order matters: slaves[1] is the sensor at 5 and
  // slaves[2] the foreign device at 9.
  bus.slaves = {device(DeviceKind::Sensor, 3, "NPX-K4 V15.00"),
                device(DeviceKind::Sensor, 5, "RTA05-D2.03.00"),
                device(DeviceKind::ForeignException, 9), device(DeviceKind::ForeignIdentity, 12)};
  return bus;
}

TEST(Devices, EachAddressAnswersAsItsDevice) {
  Sim::Responder line(mixedBus());
  EXPECT_EQ(SupportFunctions::familyOf(textOf(send(line, identityRead(3)).bytes)), "NPX-K4");
  EXPECT_EQ(SupportFunctions::familyOf(textOf(send(line, identityRead(5)).bytes)), "RTA05");

  const Frame refused = send(line, identityRead(9)).bytes;
  // Code 2 is Modbus for an illegal data address: the device is there but has no such register.
  EXPECT_EQ(refused, Sim::exceptionFrame(9, 3, 2));

  const Frame foreign = send(line, identityRead(12)).bytes;
  // Checked before the text is cut out, since textOf() relies on a complete frame.
  ASSERT_TRUE(Sim::hasValidCrc(foreign));
  // The default text has 13 characters and is filled with a space to 14.
  EXPECT_EQ(textOf(foreign), "PM-2100 METER ");
  EXPECT_EQ(SupportFunctions::familyOf(textOf(foreign)), "Not identified");
}

TEST(Devices, ForeignDevicesHaveOnlyTheirOwnRegisters) {
  Sim::Responder line(mixedBus());
  for (const int address : {9, 12}) {
    // Four registers from 0 give 8 data bytes. The function byte must come back as plain 3,
    // because an exception sets its top bit.
    const Frame low =
        send(line, request({static_cast<std::uint8_t>(address), 3, 0, 0, 0, 4})).bytes;
    ASSERT_EQ(low.size(), 5U + 8U) << address;
    EXPECT_EQ(low[1], 3) << address;
    const Frame beyond =
        send(line, request({static_cast<std::uint8_t>(address), 3, 0x10, 0, 0, 2})).bytes;
    EXPECT_EQ(beyond, Sim::exceptionFrame(address, 3, 2)) << address;
  }
  // A sensor reads 0 where its description names nothing.
  const Frame sensor = send(line, request({3, 3, 0x10, 0, 0, 2})).bytes;
  // Two registers give 9 bytes in all, where an exception would have only 5.
  EXPECT_EQ(sensor.size(), 5U + 4U);
}

TEST(Devices, AnAddressNobodyHasStaysUnansweredAndIsRecordedOnTheLine) {
  Sim::Responder line(mixedBus());
  EXPECT_TRUE(send(line, identityRead(4)).bytes.empty());
  send(line, identityRead(3));
  send(line, identityRead(3), {19200, 'O', 1});  // the wrong parity: silence

  // The line records each of the three requests, also the one for address 4, while a device
  // records only those sent to it.
  ASSERT_EQ(line.requests().size(), 3U);
  EXPECT_EQ(line.requests()[0].slave, 4);
  EXPECT_FALSE(line.requests()[0].answered);
  EXPECT_TRUE(line.requests()[1].answered);
  EXPECT_FALSE(line.requests()[2].answered);

  const auto& own = line.slave(3)->requests();
  // The request with the wrong parity is kept in the device's own record too, marked as
  // unanswered.
  ASSERT_EQ(own.size(), 2U);
  EXPECT_TRUE(own[0].answered);
  EXPECT_FALSE(own[1].answered);
  // Here address is the first register asked for, not the slave's address.
  EXPECT_EQ(own[1].address, 101);
  EXPECT_EQ(own[1].count, 7);
  EXPECT_TRUE(line.slave(5)->requests().empty());
  EXPECT_EQ(line.slave(4), nullptr);
}

TEST(Devices, WritesLandOnlyInTheAddressedDevice) {
  Sim::Responder line(mixedBus());
  // Function 16 writes one register from 20: a count of 1, then 2 data bytes, high byte first,
  // which makes 0x1234. The confirmation repeats only slave, function, start and count, so it is 8
  // bytes with the CRC.
  const Frame written = send(line, request({5, 16, 0, 20, 0, 1, 2, 0x12, 0x34})).bytes;
  ASSERT_EQ(written.size(), 8U);
  EXPECT_EQ(line.slave(5)->registers(20, 1), std::vector<std::uint16_t>{0x1234});
  // The other sensor still reads 0 there, so the two do not share their registers.
  EXPECT_EQ(line.slave(3)->registers(20, 1), std::vector<std::uint16_t>{0});
}

TEST(Devices, RefusesWhatNoBusCanHave) {
  struct Case {
    const char* what;
    Sim::BusConfig bus;
    const char* message;
  };
  auto twice = mixedBus();
  // The third entry takes the first one's address. Messages count devices from 1, so this one is
  // reported as device 3.
  twice.slaves[2].address = 3;
  auto foreignDescription = mixedBus();
  foreignDescription.slaves[2].ddFile = "Engine.NPX-K4_V15.00.00.xml";
  auto badAddress = mixedBus();
  // 247 is the highest address a Modbus slave can have, so 248 is the first one beyond it.
  badAddress.slaves[1].address = 248;
  Sim::BusConfig empty;
  const Case cases[] = {
      {"same address", twice,
       "device 3 (foreign device, address 3): another device has that address"},
      {"description", foreignDescription, "a foreign device has no device description"},
      {"address", badAddress, "device 2 (sensor, address 248): slave address must be 1 to 247"},
      {"no device", empty, "at least one device"},
  };
  for (const auto& c : cases) {
    try {
      // The constructor does the checking, so no line with a bad configuration ever comes to
      // exist.
      Sim::Responder line(c.bus);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
          << c.what << ": " << error.what();
    }
  }
}

// A foreign device serves whatever text it is given, also one with a capital V or D that the
// window's rule takes for a family ("MODBUS GATEWAY", "ACME VFD 2.2kW").
TEST(Devices, ForeignDevicesServeTheirTextWhateverItHolds) {
  for (const char* text : {"MODBUS GATEWAY", "ACME VFD 2.2kW", "Siemens PLC V5", "PM-2100 METER"}) {
    Sim::BusConfig bus;
    bus.slaves = {device(DeviceKind::ForeignIdentity, 12, text)};
    Sim::Responder line(bus);
    std::string served = text;
    // Brings the expected text to the 14 characters of 7 registers; a shorter one gets spaces at
    // its end.
    served.resize(14, ' ');
    EXPECT_EQ(textOf(send(line, identityRead(12)).bytes), served);
  }
}

// ---- framing ----------------------------------------------------------------------------------

TEST(Framing, ARequestInPiecesIsAnsweredOnceWhole) {
  Sim::BusConfig bus;
  bus.slaves = {device(DeviceKind::Sensor, 3)};
  Sim::Responder line(bus);
  const Frame whole = identityRead(3);
  // Feeds the first seven of the eight bytes one at a time. None of them may draw an answer, and
  // the last byte, sent below, completes the request.
  for (std::size_t i = 0; i + 1 < whole.size(); ++i) {
    EXPECT_TRUE(line.receive(&whole[i], 1, kEven19200).bytes.empty()) << i;
  }
  EXPECT_EQ(line.receive(&whole.back(), 1, kEven19200).bytes.size(), 5U + 14U);

  // Two requests arriving together get two answers, in order.
  Frame both = identityRead(3);
  // One register gives 5 + 2 = 7 bytes, so the two answers come to 26.
  const Frame second = request({3, 3, 0, 0, 0, 1});
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(send(line, both).bytes.size(), (5U + 14U) + (5U + 2U));
}

TEST(Framing, APauseDropsAnUnfinishedRequest) {
  Sim::BusConfig bus;
  bus.slaves = {device(DeviceKind::Sensor, 3)};
  Sim::Responder line(bus);
  const Frame whole = identityRead(3);
  // Five of the eight bytes arrive, then silence() stands for the pause on the line. Without it
  // the rest would still be waiting, and the next request would be appended to it.
  line.receive(whole.data(), 5, kEven19200);
  line.silence();
  EXPECT_EQ(line.pendingBytes(), 0U);
  EXPECT_EQ(send(line, whole).bytes.size(), 5U + 14U);
}

// Whatever arrives, the line holds one unfinished request at most, records nothing that is not
// a request, and still answers once the line has been quiet.
TEST(Framing, AFloodOfGarbageKeepsTheLineBounded) {
  Sim::BusConfig bus;
  // The echo is what makes the input countable: each byte received must come back, whatever the
  // framing makes of it.
  bus.echo = true;
  bus.slaves = {device(DeviceKind::Sensor, 3)};
  Sim::Responder line(bus);
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<std::uint8_t> chunk;
  std::size_t echoed = 0;
  std::size_t received = 0;
  for (int i = 0; i < 4000; ++i) {
    // Sizes run from 0 to 599, so empty chunks occur as well as some far longer than a request.
    chunk.resize(random() % 600);
    for (auto& byte : chunk) byte = static_cast<std::uint8_t>(random());
    // Every frame that passes its CRC by chance is a request; the rest must leave no trace.
    const auto reply = line.receive(chunk.data(), chunk.size(), kEven19200);
    // A chance request may add an answer behind the echo, so at most the chunk's own size is
    // counted.
    echoed += std::min(reply.bytes.size(), chunk.size());
    received += chunk.size();
    ASSERT_LT(line.pendingBytes(), Sim::kMaxRequestBytes);
  }
  EXPECT_EQ(echoed, received);
  // The loop sends about 1.2 million bytes, and a 16-bit CRC fits by chance once in 65,536 tries.
  // A few hits are therefore expected, and the bound leaves room for them.
  EXPECT_LE(line.requests().size(), 20U) << "garbage taken for requests";
  // Drops whatever start of a request the garbage has left, so that the good request begins a new
  // frame.
  line.silence();
  EXPECT_EQ(send(line, identityRead(3)).bytes.size(), identityRead(3).size() + 5U + 14U);
}

// ---- echo -----------------------------------------------------------------------------------

TEST(Echo, EveryByteComesBackBeforeAnyAnswer) {
  Sim::BusConfig bus = mixedBus();
  bus.echo = true;
  struct Case {
    const char* what;
    Frame sent;
    Sim::LineState state;
    std::size_t answer;
  };
  Frame badCrc = identityRead(3);
  // Turning over the bits of one CRC byte leaves a request that is right in all but its checksum.
  badCrc.back() ^= 0xFF;
  // The last number is what follows the echo: 19 bytes for an identity, 5 for an exception, 0
  // where the line must stay silent.
  const Case cases[] = {
      {"answered", identityRead(3), kEven19200, 5 + 14},
      {"exception", identityRead(9), kEven19200, 5},
      {"nobody there", identityRead(4), kEven19200, 0},
      {"other parity", identityRead(3), {19200, 'N', 1}, 0},
      {"other speed", identityRead(3), {9600, 'E', 1}, 0},
      {"bad checksum", badCrc, kEven19200, 0},
      {"not a request", {0xFF, 0x00, 0x42}, kEven19200, 0},
  };
  for (const auto& c : cases) {
    // A new line for each case, so that unfinished bytes of one cannot spoil the next.
    Sim::Responder line(bus);
    const auto reply = send(line, c.sent, c.state);
    ASSERT_EQ(reply.bytes.size(), c.sent.size() + c.answer) << c.what;
    EXPECT_TRUE(std::equal(c.sent.begin(), c.sent.end(), reply.bytes.begin())) << c.what;
    if (c.answer != 0) {
      EXPECT_TRUE(Sim::hasValidCrc(
          Frame(reply.bytes.begin() + static_cast<long>(c.sent.size()), reply.bytes.end())))
          << c.what;
    }
  }
}

// ---- the schedule of a line-true exchange ---------------------------------------------------

nanoseconds characters(double count, int baudrate, int bitsPerCharacter) {
  // For example, 8 characters of 11 bits at 19200 baud take 88 / 19200 s, about 4.58 ms.
  return nanoseconds(static_cast<long>(count * bitsPerCharacter * 1e9 / baudrate));
}

void expectNear(nanoseconds actual, nanoseconds expected, const std::string& what) {
  // The tolerance is 1000 ns, enough for rounding but far below the time of one character at any
  // of the speeds used.
  EXPECT_NEAR(static_cast<double>(actual.count()), static_cast<double>(expected.count()), 1000.0)
      << what;
}

TEST(LineTiming, RequestTurnaroundAndAnswerTakeTheirWireTime) {
  struct Case {
    int baudrate;
    char parity;
    int scannerStopBits;
    int sensorStopBits;
    int requestBits;  // a character of the request, at the scanner's framing
    int answerBits;   // a character of the answer, at the sensor's framing
    bool echo;
  };
  // A character is a start bit, 8 data bits, a parity bit unless the parity is N, and the stop
  // bits: 'E' with 1 stop bit makes 11, 'N' with 1 makes 10, 'O' with 2 makes 12. Rows with
  // unequal stop bits show that each direction is timed by its own sender.
  const Case cases[] = {
      {19200, 'E', 1, 1, 11, 11, false}, {9600, 'N', 1, 1, 10, 10, false},
      {1200, 'N', 2, 2, 11, 11, true},   {115200, 'O', 1, 2, 11, 12, true},
      {19200, 'N', 2, 1, 11, 10, true},
  };
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.baudrate) + c.parity +
                             std::to_string(c.scannerStopBits) + std::to_string(c.sensorStopBits) +
                             (c.echo ? " echo" : "");
    Sim::BusConfig bus;
    bus.baudrate = c.baudrate;
    bus.parity = c.parity;
    bus.lineTiming = true;
    bus.turnaround = milliseconds(4);
    bus.echo = c.echo;
    bus.slaves = {device(DeviceKind::Sensor, 3)};
    bus.slaves[0].stopbits = c.sensorStopBits;
    bus.slaves[0].answerDelay = milliseconds(1);
    Sim::Responder line(bus);
    const Frame sent = identityRead(3);
    const auto reply = send(line, sent, {c.baudrate, c.parity, c.scannerStopBits});
    const std::size_t echoed = c.echo ? sent.size() : 0;
    ASSERT_EQ(reply.bytes.size(), echoed + 19) << what;
    ASSERT_EQ(reply.due.size(), reply.bytes.size()) << what;
    if (c.echo) {
      // A byte is due when its last bit has passed, so the first echoed byte comes after one
      // character time, not at 0.
      expectNear(reply.due[0], characters(1, c.baudrate, c.requestBits), what + " first echo");
      expectNear(reply.due[echoed - 1], characters(8, c.baudrate, c.requestBits),
                 what + " last echo");
    }
    // The answer starts after the whole request plus the turnaround of 4 ms and the device's delay
    // of 1 ms. At 19200 'E' that is 4.58 + 5 = 9.58 ms; 19 characters of 11 bits add 10.89 ms, so
    // the last byte is due at about 20.47 ms.
    const nanoseconds answerStart = characters(8, c.baudrate, c.requestBits) + milliseconds(5);
    expectNear(reply.due[echoed], answerStart + characters(1, c.baudrate, c.answerBits),
               what + " first answer byte");
    expectNear(reply.due.back(), answerStart + characters(19, c.baudrate, c.answerBits),
               what + " last answer byte");
    // Due times must not go backwards, also where the echo passes into the answer.
    EXPECT_TRUE(std::is_sorted(reply.due.begin(), reply.due.end())) << what;
  }
}

TEST(LineTiming, FastModeSendsEverythingAtOnceAfterTheAnswerDelay) {
  Sim::BusConfig bus;
  bus.echo = true;
  bus.slaves = {device(DeviceKind::Sensor, 3)};
  bus.slaves[0].answerDelay = milliseconds(30);
  Sim::Responder line(bus);
  const auto reply = send(line, identityRead(3));
  ASSERT_EQ(reply.bytes.size(), 8U + 19U);
  // Byte 7 is the last of the echo and byte 8 the first of the answer. Without line timing only
  // the device's delay counts, and all bytes of the answer share one due time.
  EXPECT_EQ(reply.due[7], nanoseconds(0));
  EXPECT_EQ(reply.due[8], milliseconds(30));
  EXPECT_EQ(reply.due.back(), milliseconds(30));
}

}  // namespace

// ---- answer times that vary ------------------------------------------------------------------

namespace {

// These tests use neither line timing nor echo, so the last byte's due time is the answer delay
// itself. The device must answer, or there is no last entry to read.
nanoseconds answerDue(Sim::Responder& line, int slave) {
  return send(line, identityRead(slave)).due.back();
}

}  // namespace

TEST(AnswerDelays, AListIsTakenAnswerByAnswerAndItsLastOneRepeats) {
  Sim::BusConfig bus;
  bus.slaves = {device(DeviceKind::Sensor, 3), device(DeviceKind::Sensor, 4)};
  // The second argument is the longest delay allowed, in milliseconds.
  bus.slaves[0].answerDelay = Sim::DelaySpec::parse("5,120,80", 60'000);
  bus.slaves[1].answerDelay = milliseconds(7);
  Sim::Responder line(bus);
  // A request for another device, or one the device does not answer, takes no delay of its list.
  EXPECT_EQ(answerDue(line, 4), milliseconds(7));
  EXPECT_TRUE(send(line, identityRead(9)).bytes.empty());
  std::vector<nanoseconds> due;
  // The list has three entries and five answers are asked for, so the last two must repeat 80. A
  // first value other than 5 would mean that an earlier request had used up an entry.
  for (int i = 0; i < 5; ++i) due.push_back(answerDue(line, 3));
  EXPECT_EQ(due, (std::vector<nanoseconds>{milliseconds(5), milliseconds(120), milliseconds(80),
                                           milliseconds(80), milliseconds(80)}));
}

TEST(AnswerDelays, ARangeDrawsEachAnswersDelayWithinIt) {
  Sim::BusConfig bus;
  bus.slaves = {device(DeviceKind::Sensor, 3)};
  bus.slaves[0].answerDelay = Sim::DelaySpec::parse("5-80", 60'000);
  Sim::Responder line(bus);
  std::set<nanoseconds::rep> seen;
  // The range holds 76 whole milliseconds with both ends included. 200 even draws would show about
  // 70 of them, so more than 30 leaves ample room for chance.
  for (int i = 0; i < 200; ++i) {
    const nanoseconds delay = answerDue(line, 3);
    ASSERT_GE(delay, milliseconds(5));
    ASSERT_LE(delay, milliseconds(80));
    ASSERT_EQ(delay % milliseconds(1), nanoseconds(0)) << "whole milliseconds";
    seen.insert(delay.count());
  }
  EXPECT_GT(seen.size(), 30U) << "the delays vary";
}

TEST(AnswerDelays, TheirTextFormsAreReadAndBadOnesRefusedWithTheForms) {
  struct Good {
    const char* text;
    long shortest, longest;
    const char* shown;
  };
  // In "120,5,60" the shortest delay is neither first nor last, so it has to be searched for,
  // while text() keeps the order as given. "9-9" shows that a range may have equal ends.
  for (const Good& c : {Good{"70", 70, 70, "70"}, Good{"5,120", 5, 120, "5,120"},
                        Good{"120,5,60", 5, 120, "120,5,60"}, Good{"5-80", 5, 80, "5-80"},
                        Good{"0", 0, 0, "0"}, Good{"9-9", 9, 9, "9-9"}}) {
    const auto spec = Sim::DelaySpec::parse(c.text, 1000);
    EXPECT_EQ(spec.shortest(), milliseconds(c.shortest)) << c.text;
    EXPECT_EQ(spec.longest(), milliseconds(c.longest)) << c.text;
    EXPECT_EQ(spec.text(), c.shown) << c.text;
  }
  struct Bad {
    const char* text;
    const char* says;
  };
  // The limit of 1000 passed to parse() has to appear in the message. An empty entry, a trailing
  // space and a list mixed with a range are all refused rather than read in part.
  for (const Bad& c : {Bad{"", "whole number of milliseconds from 0 to 1000"},
                       Bad{"-5", "whole number"}, Bad{"5,", "whole number"},
                       Bad{"5,,6", "whole number"}, Bad{"1001", "from 0 to 1000"},
                       Bad{"80-5", "from the shorter delay to the longer"},
                       Bad{"5-80,90", "a list MS,MS,... or a range LOW-HIGH"}, Bad{"5 ", "whole number"},
                       Bad{"x", "a list MS,MS,... or a range LOW-HIGH"}}) {
    try {
      // The result is not needed: only the exception and its text count, and coming back from this
      // call is already the failure.
      Sim::DelaySpec::parse(c.text, 1000);
      ADD_FAILURE() << '"' << c.text << "\" accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos)
          << c.text << ": " << error.what();
    }
  }
}
