// The search on records with links of their own, on two ports at once; answers that come late;
// what the search reports as values; the likely order.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "dd/XMLReadDD.h"
#include "discovery/SupportFunctions.h"
#include "link/Modbus.h"
#include "sim/VirtualSensor.h"

namespace {

using namespace DiscoveryTest;
using ClassDefinition::Sensor;
using SupportFunctions::Combination;
using SupportFunctions::findMBSettings;
using SupportFunctions::FoundDevice;
using SupportFunctions::SearchOrder;
using SupportFunctions::SearchOutcome;
using SupportFunctions::SearchPlan;

constexpr const char* kNpx = "Engine.NPX-K4_V15.00.00.xml";
constexpr const char* kRta = "Engine.RTA05_V2.03.00.xml";
// Unanswered attempts only have to fail; the answering combination gets the plan's own time-out
// as the confirmation and the probes run with it, so it is ample.
constexpr double kAnswerTimeout = 1.0;

// The returned pointer owns the running sensor, so a test must hold it until its search has ended.
// The sensor is given the fixture itself, while the search works with the copy in the companion
// folder.
std::unique_ptr<Sim::VirtualSensor> startSensor(const std::string& dd, int baudrate, char parity,
                                                int address, int byteorder) {
  Sim::Config config;
  config.address = address;
  config.baudrate = baudrate;
  config.parity = parity;
  config.byteorder = byteorder;
  config.ddFile = fixture(dd).string();
  auto sim = std::make_unique<Sim::VirtualSensor>(config);
  sim->start();
  return sim;
}

// The time-out applies to silent addresses too, so each of them can cost a full second; keep the
// range to a few addresses.
SearchPlan narrowPlan(const TempFolder& companion, int baudrate, const std::string& parity,
                      int first, int last) {
  SearchPlan plan = SearchPlan{}
                        .onlyBaudrates({baudrate})
                        .onlyParities({parity})
                        .onlyAddresses(first, last)
                        .withTimeout(kAnswerTimeout);
  plan.companionFolder = companion.path();
  return plan;
}

TEST(SearchOnOwnLinks, TwoPortsAreSearchedAtOnceEachWithItsOwnSettings) {
  TempFolder companion("two-ports");
  companion.copy(kNpx);
  companion.copy(kRta);
  auto npx = startSensor(kNpx, 115200, 'N', 5, 2);
  auto rta = startSensor(kRta, 9600, 'O', 3, 1);
  // Both values are taken before the threads start, so that the checks at the end can show that
  // the searches left the process-wide state unchanged.
  const Modbus::LinkSettings processWide = Modbus::currentSettings();
  const auto currentFile = XMLReadDD::currentDDlocation();

  CapturedLines processWideLines;
  PortSearch first(npx->devicePath());
  PortSearch second(rta->devicePath());
  // The silent addresses are passed quickly; the answering one has its time-out.
  SearchPlan firstPlan = narrowPlan(companion, 115200, "N", 5, 5);
  SearchPlan secondPlan = narrowPlan(companion, 9600, "O", 3, 3);
  // Each thread works on its own record and plan, captured by reference, so these must outlive the
  // joins; the outcomes are read after that.
  std::thread a([&] { first.outcome = findMBSettings(first.sensor, firstPlan); });
  std::thread b([&] { second.outcome = findMBSettings(second.sensor, secondPlan); });
  a.join();
  b.join();

  ASSERT_EQ(first.outcome.end, SearchOutcome::End::Found);
  ASSERT_EQ(second.outcome.end, SearchOutcome::End::Found);
  ASSERT_EQ(first.outcome.sensors.size(), 1u);
  ASSERT_EQ(second.outcome.sensors.size(), 1u);
  const FoundDevice& n = first.outcome.sensors.front();
  const FoundDevice& r = second.outcome.sensors.front();
  EXPECT_EQ(n.settings.comport, npx->devicePath());
  EXPECT_EQ(n.settings.MBadress, 5);
  EXPECT_EQ(n.settings.baudrate, 115200);
  EXPECT_EQ(n.settings.byteorder, Modbus::ByteOrderValue(2));
  EXPECT_EQ(n.family, "NPX-K4");
  EXPECT_EQ(n.dd, (companion / kNpx).string());
  // 115200 baud and parity N both have position 1, so the number is 1 * 741 + 1 * 247 + 5 = 993,
  // although the narrowed plan holds a single combination.
  EXPECT_EQ(n.combination, SupportFunctions::combinationNumber(1, 1, 5));
  EXPECT_EQ(r.settings.comport, rta->devicePath());
  EXPECT_EQ(r.settings.MBadress, 3);
  EXPECT_EQ(r.settings.baudrate, 9600);
  EXPECT_EQ(r.settings.byteorder, Modbus::ByteOrderValue(1));
  EXPECT_EQ(r.family, "RTA05");
  EXPECT_EQ(r.dd, (companion / kRta).string());
  EXPECT_EQ(r.notes, "");

  // Each record's lines went to its own output, none to the process-wide one.
  EXPECT_NE(std::find(first.lines.begin(), first.lines.end(),
                      "Matched NPX DD " + (companion / kNpx).string()),
            first.lines.end());
  EXPECT_NE(std::find(second.lines.begin(), second.lines.end(),
                      "Matched RTA DD " + (companion / kRta).string()),
            second.lines.end());
  EXPECT_TRUE(processWideLines.lines().empty());
  EXPECT_EQ(Modbus::currentSettings(), processWide);
  EXPECT_EQ(XMLReadDD::currentDDlocation(), currentFile);
  EXPECT_FALSE(Modbus::defaultLink().isOpen());
}

// A sensor that answers after the search's 40 ms at 19200 baud: its answer is heard during a later
// attempt (and refused there as another slave's), traced back, and the sensor is found at its own
// address with a time-out that fits it.
TEST(LateSensor, IsFoundAtItsTrueAddress) {
  TempFolder companion("late");
  companion.copy(kNpx);
  Sim::Config config;
  config.address = 5;
  config.baudrate = 19200;
  config.parity = 'E';
  config.byteorder = 0;
  config.ddFile = fixture(kNpx).string();
  // The attempt at address 5 gives up after 40 ms, so its answer at 70 ms falls roughly into the
  // wait for address 6, from 40 to 80 ms.
  config.answerDelay = std::chrono::milliseconds(70);
  Sim::VirtualSensor sim(config);
  sim.start();
  PortSearch search(sim.devicePath());
  // The plan keeps its own time-out, since a longer one would make the answer punctual. Addresses
  // behind 5 are needed so that a later attempt can hear it.
  SearchPlan plan = SearchPlan{}.onlyBaudrates({19200}).onlyParities({"E"}).onlyAddresses(1, 12);
  plan.companionFolder = companion.path();

  search.outcome = findMBSettings(search.sensor, plan);

  ASSERT_EQ(search.outcome.end, SearchOutcome::End::Found);
  const FoundDevice& found = search.outcome.sensors.front();
  EXPECT_EQ(found.settings.MBadress, 5);
  EXPECT_EQ(found.combination, 5);
  EXPECT_EQ(search.sensor.Address, 5);
  EXPECT_EQ(search.sensor.Counter.load(), 5) << "the counter goes back to the true combination";
  EXPECT_GT(search.sensor.MBTimeout, 0.07);
  EXPECT_EQ(found.notes, "") << "matching and detection read with the longer time-out";
  EXPECT_EQ(found.dd, (companion / kNpx).string());
  const auto late = std::find_if(search.lines.begin(), search.lines.end(), [](const auto& line) {
    return line.starts_with("Late answer: slave 5 at 19200 baud, parity E");
  });
  EXPECT_NE(late, search.lines.end());
}

// An exception is still a Modbus answer, so a device is there, but it yields no identity. With
// sortOutOthers set it goes to others and to onFound, and the search runs on to the end of the
// plan.
TEST(SearchOutcomes, AnExceptionToTheIdentityReadIsAnotherDeviceNotASensor) {
  TempFolder companion("other");
  // Baud rate and parity stay at the defaults of Sim::Config, which have to fit the 19200 baud and
  // even parity of the plan.
  Sim::Config config;
  config.address = 4;
  config.fault = Sim::Fault::ExceptionAnswer;
  config.exceptionCode = 2;
  Sim::VirtualSensor sim(config);
  sim.start();
  PortSearch search(sim.devicePath());
  SearchPlan plan = narrowPlan(companion, 19200, "E", 3, 5);
  plan.sortOutOthers = true;
  std::vector<FoundDevice> reported;
  plan.onFound = [&](const FoundDevice& device) { reported.push_back(device); };

  // Unanswered addresses 3 and 5 cost their time-out; keep it short for them.
  plan = plan.withTimeout(0.3);
  search.outcome = findMBSettings(search.sensor, plan);

  EXPECT_EQ(search.outcome.end, SearchOutcome::End::Exhausted);
  EXPECT_TRUE(search.outcome.sensors.empty());
  ASSERT_EQ(search.outcome.others.size(), 1u);
  const FoundDevice& other = search.outcome.others.front();
  EXPECT_EQ(other.kind, FoundDevice::Kind::Other);
  EXPECT_EQ(other.settings.MBadress, 4);
  EXPECT_EQ(other.answer, "exception 2: illegal data address");
  EXPECT_EQ(other.combination, 4);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported.front().settings.MBadress, 4);
  // Finding a sensor raises this flag to 1, and a raised flag ends the search before the next
  // combination, so another device must leave it at 0.
  EXPECT_EQ(search.sensor.StopSearch.load(), 0);
}

TEST(SearchOutcomes, AnIdentityOfNoFamilyIsAnotherDeviceWhenSortedOut) {
  TempFolder companion("unknown");
  Sim::Config config;
  config.address = 2;
  // The text has neither a capital V nor a capital D, so it belongs to no family. Without
  // sortOutOthers such a device ends the search and leaves error notes in Exceptionmessage.
  config.identity = "ACME PLC 12345";
  Sim::VirtualSensor sim(config);
  sim.start();
  PortSearch search(sim.devicePath());
  SearchPlan plan = narrowPlan(companion, 19200, "E", 2, 2);
  plan.sortOutOthers = true;

  search.outcome = findMBSettings(search.sensor, plan);

  EXPECT_TRUE(search.outcome.sensors.empty());
  ASSERT_EQ(search.outcome.others.size(), 1u);
  EXPECT_EQ(search.outcome.others.front().answer, "ACME PLC 12345");
  EXPECT_EQ(search.sensor.Exceptionmessage.get(), "") << "no matching was tried";
}

TEST(SearchOrders, LikelyTriesTheInitialSettingsFirstAndNothingTwice) {
  SearchPlan plan;
  plan.order = SearchOrder::Likely;
  const std::vector<Combination> order = plan.combinations();
  // 8 baud rates * 3 parities * 247 addresses = 5928.
  ASSERT_EQ(order.size(), 5928u);
  // 19200 baud, even parity, address 247 first, then the other addresses there.
  EXPECT_EQ(order[0].number, 247);
  EXPECT_EQ(order[0].address, 247);
  EXPECT_EQ(order[1].number, 1);
  // Number 247 has moved to the front, so addresses 1 to 246 each stand one place later; from
  // index 247 on, places and numbers fit the fixed order again.
  EXPECT_EQ(order[246].number, 246);
  // Then the fixed order without those.
  EXPECT_EQ(order[247].number, 248);
  EXPECT_EQ(order.back().number, 5928);
  // The numbers start at 1, hence one slot more than there are combinations. With 5928 entries and
  // no number twice, none from 1 to 5928 is left out.
  std::vector<bool> seen(5929, false);
  for (const Combination& c : order) {
    EXPECT_FALSE(seen[c.number]) << c.number;
    seen[c.number] = true;
  }

  // Narrowed plans keep the numbers of the full search and the same rule.
  SearchPlan narrow = plan.onlyBaudrates({9600, 19200}).onlyParities({"N", "E"}).onlyAddresses(
      240, 247);
  const auto numbers = [](const std::vector<Combination>& list) {
    std::vector<int> out;
    for (const auto& c : list) out.push_back(c.number);
    return out;
  };
  // A number is baud position * 741 + parity position * 247 + address: 9600 N at address 240 is 4
  // * 741 + 247 + 240 = 3451. 19200 and E come first although the calls name 9600 and N first, and
  // just the first block starts with 247.
  EXPECT_EQ(numbers(narrow.combinations()),
            (std::vector<int>{247, 240, 241, 242, 243, 244, 245, 246,             // 19200 E
                              487, 488, 489, 490, 491, 492, 493, 494,             // 19200 N
                              3204, 3205, 3206, 3207, 3208, 3209, 3210, 3211,     // 9600 E
                              3451, 3452, 3453, 3454, 3455, 3456, 3457, 3458}));  // 9600 N
  // Without even parity the initial settings are not in the plan, so nothing moves to the front. O
  // has position 2, and 2 * 247 + 1 = 495.
  SearchPlan withoutEven = plan.onlyParities({"O"}).onlyAddresses(1, 2).onlyBaudrates({19200});
  EXPECT_EQ(numbers(withoutEven.combinations()), (std::vector<int>{495, 496}));
}

// In the fixed order this sensor would be reached on attempt 247, after 246 silent addresses with
// a one-second time-out each.
TEST(SearchOrders, LikelyFindsASensorAtTheInitialSettingsOnTheFirstAttempt) {
  TempFolder companion("likely");
  companion.copy(kRta);
  auto sim = startSensor(kRta, 19200, 'E', 247, 0);
  PortSearch search(sim->devicePath());
  SearchPlan plan = SearchPlan{}.withTimeout(kAnswerTimeout);
  plan.order = SearchOrder::Likely;
  plan.companionFolder = companion.path();

  search.outcome = findMBSettings(search.sensor, plan);

  ASSERT_EQ(search.outcome.sensors.size(), 1u);
  EXPECT_EQ(search.outcome.attempts, 1);
  EXPECT_EQ(search.outcome.sensors.front().combination, 247);
  // Counter follows the attempts made, here 1, while combination keeps the number in the full
  // search, 247.
  EXPECT_EQ(search.sensor.Counter.load(), 1);
}

}  // namespace
