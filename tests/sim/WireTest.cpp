// The line in time: when the bytes of echo and answers reach the scanner through a converter with
// a latency timer, and what a half-duplex pair does to transmissions that meet. Every expected
// time comes from the framing: a character is a start bit, 8 data bits, the parity bit unless
// parity is N, and the stop bits.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "sim/DelaySpec.h"
#include "sim/Responder.h"
#include "sim/Wire.h"

namespace {

using Sim::Frame;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr nanoseconds kSlack = microseconds(1);  // rounding of character times
constexpr milliseconds kTurnaround{5};

Frame identityRead(int slave) {
  Frame bytes{static_cast<std::uint8_t>(slave), 3, 0, 101, 0, 7};
  Sim::appendCrc(bytes);
  return bytes;
}

nanoseconds characters(double count, int baudrate, int bitsPerCharacter) {
  return nanoseconds(static_cast<long>(count * bitsPerCharacter * 1e9 / baudrate));
}

Sim::SlaveConfig sensorAt(int address) {
  Sim::SlaveConfig slave;
  slave.address = address;
  return slave;
}

Sim::BusConfig timedLine(int baudrate, char parity, std::vector<int> addresses) {
  Sim::BusConfig bus;
  bus.baudrate = baudrate;
  bus.parity = parity;
  bus.lineTiming = true;
  bus.turnaround = kTurnaround;
  for (const int address : addresses) bus.slaves.push_back(sensorAt(address));
  return bus;
}

void send(Sim::Wire& wire, const Frame& bytes, const Sim::LineState& state, nanoseconds at) {
  wire.receive(bytes.data(), bytes.size(), state, at);
}

Frame bytesOf(const std::vector<Sim::Delivery>& deliveries) {
  Frame bytes;
  for (const auto& delivery : deliveries) bytes.push_back(delivery.byte);
  return bytes;
}

// ---- the converter's latency timer ----------------------------------------------------------

TEST(ConverterLatency, BytesArriveAtTheFirstTickAfterTheyCrossedTheWire) {
  struct Case {
    int latencyMs;
    int baudrate;
    char parity;
    int bits;  // a character at the line's framing, one stop bit
    bool echo;
    nanoseconds arrival;
  };
  const Case cases[] = {
      {16, 19200, 'E', 11, false, microseconds(3300)},  {16, 115200, 'N', 10, true, milliseconds(47)},
      {1, 9600, 'O', 11, false, microseconds(500)},     {4, 1200, 'N', 10, true, microseconds(123)},
      {0, 38400, 'E', 11, true, microseconds(2000)},    {40, 57600, 'E', 11, false, milliseconds(39)},
  };
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.latencyMs) + " ms at " + std::to_string(c.baudrate) +
                             c.parity + (c.echo ? " echo" : "");
    Sim::BusConfig bus = timedLine(c.baudrate, c.parity, {3});
    bus.echo = c.echo;
    bus.converterLatency = milliseconds(c.latencyMs);
    Sim::Responder devices(bus);
    Sim::Wire wire(devices);
    const Frame request = identityRead(3);
    send(wire, request, {c.baudrate, c.parity, 1}, c.arrival);
    const auto deliveries = wire.pending();
    const std::size_t echoed = c.echo ? request.size() : 0;
    ASSERT_EQ(deliveries.size(), echoed + 19) << what;
    const Frame back = bytesOf(deliveries);
    EXPECT_TRUE(std::equal(request.begin(), request.begin() + static_cast<long>(echoed), back.begin()))
        << what;
    EXPECT_TRUE(Sim::hasValidCrc(Frame(back.begin() + static_cast<long>(echoed), back.end())))
        << what;
    const nanoseconds tick = milliseconds(c.latencyMs);
    for (std::size_t k = 0; k < deliveries.size(); ++k) {
      // The end of the byte's last bit on the wire.
      const nanoseconds crossed =
          k < echoed ? c.arrival + characters(k + 1, c.baudrate, c.bits)
                     : c.arrival + characters(8, c.baudrate, c.bits) + kTurnaround +
                           characters(k - echoed + 1, c.baudrate, c.bits);
      const nanoseconds at = deliveries[k].at;
      const std::string byte = what + ", byte " + std::to_string(k);
      if (c.latencyMs == 0) {
        EXPECT_NEAR(at.count(), crossed.count(), kSlack.count()) << byte;
        continue;
      }
      EXPECT_EQ(at.count() % tick.count(), 0) << byte << " not on a tick";
      EXPECT_GE(at, crossed - kSlack) << byte << " before it crossed the wire";
      EXPECT_LT(at, crossed + tick + kSlack) << byte << " held beyond the next tick";
    }
    // Nothing is handed on before its tick, everything at it.
    EXPECT_TRUE(wire.take(deliveries.front().at - nanoseconds(1)).empty()) << what;
    EXPECT_EQ(wire.take(deliveries.back().at), back) << what;
    EXPECT_FALSE(wire.nextDelivery().has_value()) << what;
  }
}

// ---- one pair for both directions -----------------------------------------------------------

// What a device sent, and the converter's echo, as they reach the scanner.
struct Heard {
  Frame echo;
  Frame devices;
  std::vector<nanoseconds> echoAt;
};

Heard heard(const Sim::Wire& wire) {
  Heard result;
  for (const auto& delivery : wire.pending()) {
    if (delivery.echo) {
      result.echo.push_back(delivery.byte);
      result.echoAt.push_back(delivery.at);
    } else {
      result.devices.push_back(delivery.byte);
    }
  }
  return result;
}

// The identity answer of the sensor at 3 at 19200 E (19 bytes) starts 8 characters and the
// turnaround after the request; a second request (to nobody, at 4) goes out at `second`.
TEST(HalfDuplex, ARequestThatMeetsAnAnswerGarblesItsRestAndIsNotUnderstood) {
  constexpr int kBaud = 19200;
  const nanoseconds c = characters(1, kBaud, 11);
  const nanoseconds answerStart = 8 * c + milliseconds(5);
  const nanoseconds answerEnd = answerStart + 19 * c;
  struct Case {
    const char* what;
    nanoseconds second;
    bool echo;
  };
  const Case cases[] = {
      {"long after the answer", answerEnd + milliseconds(1), false},
      {"ends before the answer starts", 8 * c, true},
      {"runs into the answer's start", answerStart - 2 * c, false},
      {"in the middle of the answer", answerStart + 5 * c + c / 3, false},
      {"over the answer's end", answerEnd - 3 * c, true},
      {"in the middle, echoed", answerStart + 7 * c, true},
  };
  const Frame first = identityRead(3);
  const Frame second = identityRead(4);
  const Sim::LineState state{kBaud, 'E', 1};
  for (const auto& ca : cases) {
    Sim::BusConfig bus = timedLine(kBaud, 'E', {3});
    bus.halfDuplex = true;
    bus.echo = ca.echo;
    Sim::Responder devices(bus);
    Sim::Wire wire(devices);
    send(wire, first, state, nanoseconds{0});
    const Frame answer = heard(wire).devices;
    ASSERT_EQ(answer.size(), 19U) << ca.what;
    ASSERT_TRUE(Sim::hasValidCrc(answer)) << ca.what;
    send(wire, second, state, ca.second);
    const nanoseconds hostStart = ca.second;
    const nanoseconds hostEnd = ca.second + 8 * c;
    const bool meets = hostStart < answerEnd && hostEnd > answerStart;
    const Heard got = heard(wire);

    // The answer's bytes before the meeting arrive intact, those on the wire while the converter
    // transmits are lost, the rest arrive garbled.
    std::size_t at = 0;
    for (std::size_t k = 0; k < 19; ++k) {
      const nanoseconds start = answerStart + static_cast<long>(k) * c;
      const nanoseconds end = start + c;
      const std::string byte = std::string(ca.what) + ", answer byte " + std::to_string(k);
      if (meets && start < hostEnd && end > hostStart) continue;  // lost
      ASSERT_LT(at, got.devices.size()) << byte << " missing";
      if (!meets || end <= hostStart) {
        EXPECT_EQ(got.devices[at], answer[k]) << byte << " not intact";
      } else {
        EXPECT_NE(got.devices[at], answer[k]) << byte << " not garbled";
      }
      ++at;
    }
    EXPECT_EQ(at, got.devices.size()) << ca.what << ": bytes beyond the answer";
    EXPECT_EQ(devices.requests().size(), meets ? 1U : 2U) << ca.what << ": understood requests";

    // The echo: the first request intact, the second garbled where it met the answer.
    if (!ca.echo) {
      EXPECT_TRUE(got.echo.empty()) << ca.what;
      continue;
    }
    ASSERT_EQ(got.echo.size(), 16U) << ca.what;
    EXPECT_TRUE(std::equal(first.begin(), first.end(), got.echo.begin())) << ca.what;
    for (std::size_t k = 0; k < 8; ++k) {
      const nanoseconds end = hostStart + static_cast<long>(k + 1) * c;
      const bool overAnswer = end - c < answerEnd && end > answerStart;
      EXPECT_EQ(got.echo[8 + k] == second[k], !overAnswer) << ca.what << ", echo byte " << k;
      EXPECT_NEAR(got.echoAt[8 + k].count(), end.count(), kSlack.count()) << ca.what;
    }
  }
}

// The answer of the device at `address` to the identity read, as it leaves the device.
Frame answerOf(const Sim::BusConfig& bus, int address) {
  Sim::Responder devices(bus);
  const Frame request = identityRead(address);
  const Sim::Reply reply = devices.receive(request.data(), request.size(), {bus.baudrate, bus.parity, 1});
  return reply.answers.empty() ? Frame{}
                               : Frame(reply.bytes.begin() + static_cast<long>(reply.answers[0].first),
                                       reply.bytes.end());
}

// Two sensors asked one after the other, the second before the first has begun to answer: on
// one pair their answers meet and neither arrives whole; on a full-duplex line the second
// answer follows the first.
TEST(HalfDuplex, TwoAnswersThatMeetAreBothGarbled) {
  constexpr int kBaud = 38400;
  const nanoseconds c = characters(1, kBaud, 11);
  for (const bool halfDuplex : {true, false}) {
    const std::string what = halfDuplex ? "half duplex" : "full duplex";
    Sim::BusConfig bus = timedLine(kBaud, 'E', {3, 5});
    bus.turnaround = milliseconds(20);
    bus.halfDuplex = halfDuplex;
    Sim::Responder devices(bus);
    Sim::Wire wire(devices);
    const Sim::LineState state{kBaud, 'E', 1};
    send(wire, identityRead(3), state, nanoseconds{0});
    send(wire, identityRead(5), state, 8 * c + 4 * c);
    EXPECT_EQ(devices.requests().size(), 2U) << what;
    const auto deliveries = wire.pending();
    const Frame got = bytesOf(deliveries);
    if (halfDuplex) {
      // The second starts 12 characters into the first: the first keeps its 12 bytes before
      // that and loses the rest under the second, which arrives whole but garbled.
      ASSERT_EQ(got.size(), 12U + 19U) << what;
      const Frame first = answerOf(bus, 3);
      const Frame second = answerOf(bus, 5);
      EXPECT_TRUE(std::equal(first.begin(), first.begin() + 12, got.begin())) << what;
      for (std::size_t k = 0; k < 19; ++k) {
        EXPECT_NE(got[12 + k], second[k]) << what << ": second answer's byte " << k;
      }
      continue;
    }
    ASSERT_EQ(got.size(), 38U) << what;
    EXPECT_TRUE(Sim::hasValidCrc(Frame(got.begin(), got.begin() + 19))) << what;
    EXPECT_TRUE(Sim::hasValidCrc(Frame(got.begin() + 19, got.end()))) << what;
    // The second answer's first byte ends one character after the first answer's last.
    EXPECT_NEAR((deliveries[19].at - deliveries[18].at).count(), c.count(), kSlack.count()) << what;
  }
}

// Full duplex with an echoing converter: the echo of a request comes back as it is sent, ahead
// of an answer of an earlier request that is due later; an answer due while the echo passes
// follows it, whole.
TEST(FullDuplex, TheEchoIsNotQueuedBehindAnAnswerDueLater) {
  constexpr int kBaud = 19200;
  const nanoseconds c = characters(1, kBaud, 11);
  Sim::BusConfig bus = timedLine(kBaud, 'E', {3});
  bus.echo = true;
  bus.turnaround = milliseconds(30);
  Sim::Responder devices(bus);
  Sim::Wire wire(devices);
  const Sim::LineState state{kBaud, 'E', 1};
  send(wire, identityRead(3), state, nanoseconds{0});
  // The answer begins 8 characters and 30 ms after the request; the second request (to nobody)
  // goes out 10 ms after the first and a third one just before that answer begins.
  const nanoseconds second = milliseconds(10);
  const nanoseconds third = 8 * c + milliseconds(30) - 2 * c;
  send(wire, identityRead(4), state, second);
  send(wire, identityRead(5), state, third);
  const Heard got = heard(wire);
  ASSERT_EQ(got.echo.size(), 24U);
  ASSERT_EQ(got.devices.size(), 19U);
  EXPECT_TRUE(Sim::hasValidCrc(got.devices));
  const auto deliveries = wire.pending();
  const auto firstAnswerByte = std::find_if(deliveries.begin(), deliveries.end(),
                                            [](const Sim::Delivery& d) { return !d.echo; });
  // The second request's echo: as it is sent, long before the answer.
  EXPECT_NEAR(got.echoAt[8].count(), (second + c).count(), kSlack.count());
  EXPECT_NEAR(got.echoAt[15].count(), (second + 8 * c).count(), kSlack.count());
  // The third request's echo is under way when the answer is due: the answer follows it.
  EXPECT_NEAR(got.echoAt[23].count(), (third + 8 * c).count(), kSlack.count());
  EXPECT_NEAR(firstAnswerByte->at.count(), (third + 9 * c).count(), kSlack.count());
}

// ---- a slow sensor's turnaround --------------------------------------------------------------

// A turnaround of one time, a list taken in turn, or a range each answer draws from: each answer
// starts its turnaround after the end of its request, as the formula has it.
TEST(Turnaround, EachAnswerTakesItsOwnFromTheListOrRange) {
  constexpr int kBaud = 19200;
  const nanoseconds c = characters(1, kBaud, 11);
  struct Case {
    const char* text;
    std::vector<int> expected;  // per answer in turn; empty: any within the range
    int low;
    int high;
  };
  const Case cases[] = {
      {"7", {7, 7, 7}, 7, 7},
      {"5,120,30", {5, 120, 30, 30}, 5, 120},
      {"5-80", {}, 5, 80},
      {"1-2", {}, 1, 2},
  };
  for (const auto& ca : cases) {
    Sim::BusConfig bus = timedLine(kBaud, 'E', {3});
    bus.turnaround = Sim::DelaySpec::parse(ca.text, 10'000);
    Sim::Responder devices(bus);
    const std::size_t answers = ca.expected.empty() ? 40 : ca.expected.size();
    std::vector<long> seen;
    for (std::size_t k = 0; k < answers; ++k) {
      Sim::Wire wire(devices);
      const nanoseconds at = milliseconds(1000) * static_cast<long>(k);
      send(wire, identityRead(3), {kBaud, 'E', 1}, at);
      const auto deliveries = wire.pending();
      ASSERT_EQ(deliveries.size(), 19U) << ca.text;
      // The first answer byte ends one character after the turnaround.
      const nanoseconds turnaround = deliveries.front().at - at - 8 * c - c;
      const long ms = std::lround(static_cast<double>(turnaround.count()) / 1e6);
      EXPECT_NEAR(static_cast<double>(turnaround.count()), ms * 1e6, 2e3) << ca.text;
      seen.push_back(ms);
    }
    for (std::size_t k = 0; k < seen.size(); ++k) {
      EXPECT_GE(seen[k], ca.low) << ca.text << ", answer " << k;
      EXPECT_LE(seen[k], ca.high) << ca.text << ", answer " << k;
      if (!ca.expected.empty()) {
        EXPECT_EQ(seen[k], ca.expected[k]) << ca.text << ", answer " << k;
      }
    }
    if (ca.expected.empty()) {
      // A range varies: not every answer the same.
      EXPECT_NE(*std::min_element(seen.begin(), seen.end()),
                *std::max_element(seen.begin(), seen.end()))
          << ca.text;
    }
  }
}

}  // namespace
