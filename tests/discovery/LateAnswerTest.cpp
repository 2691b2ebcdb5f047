// Answers that come late, come once, or come from devices that are no sensor of ours, case by case:
// where the search's counter stands, how many requests of the plan it made, what it reports and
// which lines it writes. Lateness comes from the virtual devices' delays, well beyond the search's
// time-out and well within the next attempt's, and every answer that is to be heard has hundreds
// of milliseconds to spare, so a loaded machine does not change the outcome.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "discovery/SupportFunctions.h"
#include "sim/VirtualBus.h"

namespace {

using namespace DiscoveryTest;
using std::chrono::milliseconds;
using SupportFunctions::findMBSettings;
using SupportFunctions::FoundDevice;
using SupportFunctions::SearchOutcome;
using SupportFunctions::SearchPlan;
using SupportFunctions::UnusableAnswer;

constexpr const char* kNpx = "Engine.NPX-K4_V15.00.00.xml";
constexpr const char* kRta = "Engine.RTA05_V2.03.00.xml";
// The search's time-out at every combination.
constexpr double kTimeout = 0.4;
// An answer 600 ms after its request misses the search's 400 ms and arrives 200 ms into the next
// attempt. The re-reads that trace it back hear it with time-outs of more than a second; after
// them the device answers at once.
const Sim::DelaySpec kLate =
    Sim::DelaySpec::list({milliseconds(600), milliseconds(600), milliseconds(600), milliseconds(20)});

Sim::SlaveConfig sensorAt(int address, Sim::DelaySpec delay = {}) {
  Sim::SlaveConfig slave;
  slave.address = address;
  slave.ddFile = fixture(kNpx).string();
  slave.answerDelay = std::move(delay);
  return slave;
}

Sim::SlaveConfig foreignAt(Sim::DeviceKind kind, int address, Sim::DelaySpec delay,
                           const std::string& identity = {}) {
  Sim::SlaveConfig slave;
  slave.kind = kind;
  slave.address = address;
  slave.identity = identity;
  slave.answerDelay = std::move(delay);
  return slave;
}

Sim::SlaveConfig vanishingSensorAt(int address, long requestsHeard) {
  Sim::SlaveConfig slave = sensorAt(address, milliseconds(20));
  slave.vanishAfter = requestsHeard;
  return slave;
}

struct LateCase {
  const char* name;
  std::vector<Sim::SlaveConfig> devices;
  int lastAddress;      // the plan: 19200 baud, even parity, addresses 1 to this
  bool sortOutOthers;   // the command line's search; without it, the window's
  int portGoesAwayAt;   // the attempt before which the line goes away; 0: never
  int counter;          // Counter when the search has ended
  int attempts;         // requests of the plan made (combinations_tried)
  SearchOutcome::End end;
  std::vector<int> sensors;                         // addresses
  std::vector<std::pair<int, std::string>> others;  // addresses and answers
  std::vector<std::string> unusable;                // their texts
  std::vector<std::string> lines;                   // the start of each line, in order
};

void PrintTo(const LateCase& c, std::ostream* out) {
  *out << c.name;
}

const std::string kSensorText = "NPX-K4 V15.00 ";
const std::string kLateThree =
    "Late answer: slave 3 at 19200 baud, parity E answers later than the search's time-out of "
    "400 ms; reading on with ";

class LateAnswers : public ::testing::TestWithParam<LateCase> {};

TEST_P(LateAnswers, CounterRequestsOutcomeAndLines) {
  const LateCase& c = GetParam();
  TempFolder companion("late-answers");
  companion.copy(kNpx);
  companion.copy(kRta);
  TempFolder work("late-answers-work");
  WorkingDirectory inWork(work.path());
  Sim::BusConfig bus;
  bus.slaves = c.devices;
  auto line = std::make_unique<Sim::VirtualBus>(bus);
  line->start();
  PortSearch search(line->devicePath());
  SearchPlan plan = SearchPlan{}
                        .onlyBaudrates({19200})
                        .onlyParities({"E"})
                        .onlyAddresses(1, c.lastAddress)
                        .withTimeout(kTimeout);
  plan.companionFolder = companion.path();
  plan.sortOutOthers = c.sortOutOthers;
  plan.onAttempt = [&](int number, int, const std::string&, int) {
    if (number == c.portGoesAwayAt) line.reset();  // the converter pulled out
  };

  const SearchOutcome outcome = findMBSettings(search.sensor, plan);

  EXPECT_EQ(search.sensor.Counter.load(), c.counter);
  EXPECT_EQ(outcome.attempts, c.attempts);
  EXPECT_EQ(outcome.end, c.end);
  std::vector<int> sensors;
  for (const FoundDevice& found : outcome.sensors) sensors.push_back(found.settings.MBadress);
  EXPECT_EQ(sensors, c.sensors);
  std::vector<std::pair<int, std::string>> others;
  for (const FoundDevice& other : outcome.others)
    others.emplace_back(other.settings.MBadress, other.answer);
  EXPECT_EQ(others, c.others);
  std::vector<std::string> unusable;
  for (const UnusableAnswer& heard : outcome.unusable) unusable.push_back(heard.text());
  EXPECT_EQ(unusable, c.unusable);

  const std::vector<std::string>& lines = search.lines;
  ASSERT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(search.lines);
  for (std::size_t i = 0; i < c.lines.size(); ++i)
    EXPECT_TRUE(lines[i].starts_with(c.lines[i]))
        << "line " << i << ": " << lines[i] << "\nexpected to start with: " << c.lines[i];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LateAnswers,
    ::testing::Values(
        // Heard during the next attempt as another slave's answer, traced back, found there.
        LateCase{"ASensor",
                 {sensorAt(3, kLate)},
                 6,
                 true,
                 0,
                 3,
                 4,
                 SearchOutcome::End::Found,
                 {3},
                 {},
                 {},
                 {kLateThree, kSensorText, "NPX-K4 " + kSensorText, "Matched NPX DD ",
                  "Sensor disconnected"}},
        // Another maker's device: traced back like a sensor, reported, and the search goes on,
        // counting every combination it tries.
        LateCase{"AnExceptionAnswer",
                 {foreignAt(Sim::DeviceKind::ForeignException, 3, kLate)},
                 6,
                 true,
                 0,
                 6,
                 6,
                 SearchOutcome::End::Exhausted,
                 {},
                 {{3, "exception 2: illegal data address"}},
                 {},
                 {kLateThree}},
        // The window's search takes an exception answer for a failed attempt, late or not: it is
        // not followed up, says nothing, and the counter goes on to the plan's full count.
        LateCase{"AnExceptionAnswerInTheWindowsSearch",
                 {foreignAt(Sim::DeviceKind::ForeignException, 3, kLate)},
                 6,
                 false,
                 0,
                 6,
                 6,
                 SearchOutcome::End::Exhausted,
                 {},
                 {},
                 {},
                 {}},
        // A text with a capital D that no description and no byte order makes a sensor of ours:
        // another Modbus device, and the sensor at a later address is still found.
        LateCase{"AForeignIdentity",
                 {foreignAt(Sim::DeviceKind::ForeignIdentity, 3, kLate, "MODBUS GATEWAY"),
                  sensorAt(5)},
                 6,
                 true,
                 0,
                 5,
                 5,
                 SearchOutcome::End::Found,
                 {5},
                 {{3, "MODBUS GATEWAY"}},
                 {},
                 {kLateThree, "MODBUS GATEWAY", "RTA05 MODBUS GATEWAY", "Sensor disconnected",
                  kSensorText, "NPX-K4 " + kSensorText, "Matched NPX DD ", "Sensor disconnected"}},
        // The first answer in time, the confirmation far later: confirmed with a longer time-out,
        // and the reads that follow use one that fits.
        LateCase{"ASlowConfirmation",
                 {sensorAt(3, Sim::DelaySpec::list({milliseconds(20), milliseconds(700)}))},
                 3,
                 true,
                 0,
                 3,
                 3,
                 SearchOutcome::End::Found,
                 {3},
                 {},
                 {},
                 {kLateThree, kSensorText, "NPX-K4 " + kSensorText, "Matched NPX DD ",
                  "Sensor disconnected"}},
        // One answer, then silence: its identity is handed on from where it was heard, as the
        // search does without a follow-up (matching and detection find nothing to read), and it
        // is listed as unconfirmed.
        LateCase{"AConfirmationNeverHeard",
                 {vanishingSensorAt(3, 3)},
                 6,
                 true,
                 0,
                 3,
                 3,
                 SearchOutcome::End::Found,
                 {3},
                 {},
                 {"an answer from slave 3 at 19200/E could not be confirmed"},
                 {kSensorText, "NPX-K4 " + kSensorText, "Sensor disconnected"}},
        // The line goes away after a late answer was traced back: the combinations that sent
        // nothing are tried but not counted as requests.
        LateCase{"ThePortGoingAway",
                 {foreignAt(Sim::DeviceKind::ForeignException, 3, kLate)},
                 6,
                 true,
                 5,
                 6,
                 4,
                 SearchOutcome::End::Exhausted,
                 {},
                 {{3, "exception 2: illegal data address"}},
                 {},
                 {kLateThree}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A machine busy between two attempts (made here by a pause before the request to address 4): the
// late answer of slave 3 arrives before that request goes out. It is heard there rather than
// discarded with the line's stale input, traced back, and the sensor is found without the request
// to address 4 ever being sent; in both front ends' searches.
TEST(EarlyAnswers, AnAnswerArrivingBetweenTwoRequestsIsTracedBack) {
  for (const bool sortOutOthers : {true, false}) {
    SCOPED_TRACE(sortOutOthers ? "command line" : "window");
    TempFolder companion("early-answers");
    companion.copy(kNpx);
    TempFolder work("early-answers-work");
    WorkingDirectory inWork(work.path());
    Sim::BusConfig bus;
    bus.slaves = {sensorAt(3, kLate)};
    Sim::VirtualBus line(bus);
    line.start();
    PortSearch search(line.devicePath());
    SearchPlan plan =
        SearchPlan{}.onlyBaudrates({19200}).onlyParities({"E"}).onlyAddresses(1, 6).withTimeout(
            kTimeout);
    plan.companionFolder = companion.path();
    plan.sortOutOthers = sortOutOthers;
    // The answer is due 600 ms after request 3, 200 ms into this pause; the pause ends 1.4 s
    // after that request, well within the two seconds an answer is traced back over.
    plan.onAttempt = [](int number, int, const std::string&, int) {
      if (number == 4) std::this_thread::sleep_for(milliseconds(1000));
    };

    const SearchOutcome outcome = findMBSettings(search.sensor, plan);

    EXPECT_EQ(outcome.end, SearchOutcome::End::Found) << ::testing::PrintToString(search.lines);
    ASSERT_EQ(outcome.sensors.size(), 1U);
    EXPECT_EQ(outcome.sensors.front().settings.MBadress, 3);
    EXPECT_EQ(search.sensor.Counter.load(), 3);
    EXPECT_EQ(outcome.attempts, 3) << "the request to address 4 was never sent";
    EXPECT_TRUE(outcome.unusable.empty());
    const auto requests = line.requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const Sim::Request& r) { return r.slave == 4; }),
              0);
  }
}

// Answers that come within their time-out, though in more than half of it, change nothing of
// what the search does: the record reads on with the search's own time-out and its output holds
// the search's, the matching's and the detection's lines only. The Part's own case, 9600 baud,
// even parity, address 247 on a line-true sensor (about 32 ms of 50), and a sensor at 1200 baud
// answering in 200 of 300 ms.
struct InTimeCase {
  const char* name;
  int baudrate;
  int address;
  double timeout;  // the search's at that baud rate
  bool lineTiming;
  Sim::DelaySpec delay;
  int combination;
};

class AnswersInTime : public ::testing::TestWithParam<InTimeCase> {};

TEST_P(AnswersInTime, ChangeNeitherTheTimeoutNorTheLines) {
  const InTimeCase& c = GetParam();
  TempFolder companion("in-time");
  companion.copy(kNpx);
  TempFolder work("in-time-work");
  WorkingDirectory inWork(work.path());
  Sim::BusConfig bus;
  bus.baudrate = c.baudrate;
  bus.lineTiming = c.lineTiming;
  bus.turnaround = milliseconds(1);
  Sim::SlaveConfig slave = sensorAt(c.address, c.delay);
  slave.byteorder = 1;
  slave.stopbits = 2;
  bus.slaves = {slave};
  Sim::VirtualBus line(bus);
  line.start();
  PortSearch search(line.devicePath());
  SearchPlan plan =
      SearchPlan{}.onlyBaudrates({c.baudrate}).onlyParities({"E"}).onlyAddresses(c.address - 1, c.address);
  plan.companionFolder = companion.path();

  const SearchOutcome outcome = findMBSettings(search.sensor, plan);

  ASSERT_EQ(outcome.sensors.size(), 1U) << ::testing::PrintToString(search.lines);
  const FoundDevice& found = outcome.sensors.front();
  EXPECT_EQ(found.combination, c.combination);
  EXPECT_FALSE(found.late);
  EXPECT_EQ(found.settings.byteorder, Modbus::ByteOrderValue(1));
  EXPECT_EQ(found.settings.stopbits, Modbus::StopBitsValue(2));
  EXPECT_EQ(found.notes, "");
  EXPECT_EQ(search.sensor.Baudrate, c.baudrate);
  EXPECT_EQ(search.sensor.Parity.get(), "E");
  EXPECT_EQ(search.sensor.Address, c.address);
  EXPECT_EQ(search.sensor.MBTimeout, c.timeout);
  const std::string asRead = "PN-X4KV 510. 0";  // byte order 1: each register's pair exchanged
  const std::vector<std::string> expected{asRead, "NPX-K4 " + asRead,
                                          "Matched NPX DD " + (companion / kNpx).string(),
                                          "Sensor disconnected"};
  EXPECT_EQ(search.lines, expected);
}

INSTANTIATE_TEST_SUITE_P(
    WithinTheirTimeout, AnswersInTime,
    ::testing::Values(InTimeCase{"At9600EvenAddress247", 9600, 247, 0.05, true, {}, 3211},
                      InTimeCase{"At1200In200Of300ms", 1200, 2, 0.3, false, milliseconds(200),
                                 SupportFunctions::combinationNumber(7, 0, 2)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
