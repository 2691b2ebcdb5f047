// The exhaustive search against a virtual sensor on a pseudo-terminal. The plans keep the full
// lists but use very short response time-outs, so that thousands of unanswered attempts take
// seconds; the answering combination gets a generous time-out so that the test cannot flake.
// An unanswered attempt only has to fail, so its time-out may be far below what a real line needs:
// a pty has no wire time. The link discards unread input of the line before each request, which
// on a pty also drops a request that the virtual sensor has not taken in yet; a test that counts
// the requests the sensor saw therefore uses kCountedTimeout, long enough for the sensor's thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "discovery/SupportFunctions.h"
#include "link/Modbus.h"
#include "sim/VirtualSensor.h"

namespace {

using namespace DiscoveryTest;
using ClassDefinition::Sensor;
using SupportFunctions::findMBSettings;
using SupportFunctions::SearchPlan;

constexpr double kShortTimeout = 0.0002;
constexpr double kCountedTimeout = 0.05;
constexpr double kAnswerTimeout = 0.5;
constexpr const char* kRta203 = "Engine.RTA05_V2.03.00.xml";

struct Found {
  int baudrate;
  char parity;
  int address;
  int number;
};

class SearchTest : public ::testing::Test {
 protected:
  SearchTest() : companion_("companion"), work_("work"), inWork_(work_.path()) {
    companion_.copy(kRta203);
  }

  void startSensor(int baudrate, char parity, int address) {
    Sim::Config config;
    config.address = address;
    config.baudrate = baudrate;
    config.parity = parity;
    config.byteorder = 2;
    config.ddFile = fixture(kRta203).string();
    sim_ = std::make_unique<Sim::VirtualSensor>(config);
    sim_->start();
    sensor_ = std::make_unique<Sensor>("not yet defined", sim_->devicePath(), 247);
  }

  // Short time-outs, except a long one for the combination numbered `answering`.
  SearchPlan plan(int answering) {
    SearchPlan plan = SearchPlan{}.withTimeout(kShortTimeout);
    plan.companionFolder = companion_.path();
    plan.onAttempt = [this, answering](int number, int, const std::string&, int address) {
      numbers_.push_back(number);
      if (number == answering) {
        // The unanswered attempts come faster than a loaded machine may let the sensor take them
        // in; before the answering one, the sensor catches up with the request just before it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (address > 1 && std::chrono::steady_clock::now() < end) {
          const auto seen = sim_->requests();
          if (!seen.empty() && seen.back().slave == address - 1) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        sensor_->MBTimeout = kAnswerTimeout;
        Modbus::MBTimeout = kAnswerTimeout;
      }
    };
    return plan;
  }

  TempFolder companion_;
  TempFolder work_;
  WorkingDirectory inWork_;
  std::unique_ptr<Sim::VirtualSensor> sim_;
  std::unique_ptr<Sensor> sensor_;
  std::vector<int> numbers_;
};

TEST_F(SearchTest, FindsTheSensorAtTheCombinationsNumber) {
  const Found cases[] = {{19200, 'E', 1, 1}, {9600, 'E', 247, 3211}, {1200, 'O', 247, 5928}};
  for (const auto& c : cases) {
    SCOPED_TRACE("number " + std::to_string(c.number));
    startSensor(c.baudrate, c.parity, c.address);
    numbers_.clear();
    CapturedLines lines;

    findMBSettings(*sensor_, plan(c.number));

    EXPECT_EQ(sensor_->Counter.load(), c.number);
    EXPECT_EQ(numbers_.size(), static_cast<std::size_t>(c.number));
    EXPECT_EQ(numbers_.back(), c.number);
    EXPECT_EQ(sensor_->StopSearch.load(), 1);
    EXPECT_EQ(sensor_->Baudrate, c.baudrate);
    EXPECT_EQ(sensor_->Parity.get(), std::string(1, c.parity));
    EXPECT_EQ(sensor_->Address, c.address);
    EXPECT_EQ(sensor_->ByteOrder.get(), Modbus::ByteOrderValue(2));
    EXPECT_EQ(sensor_->StopBits.get(), Modbus::StopBitsValue(1));
    EXPECT_EQ(sensor_->Device.get(), "RTA05-D2.03.00");
    EXPECT_EQ(sensor_->DDLocation.get(), (companion_ / kRta203).string());
    EXPECT_EQ(sensor_->Exceptionmessage.get(), "");
    // The identity as read (the sensor swaps the characters of each register), then the
    // matching's and detection's lines.
    const std::vector<std::string> expected{"TR0A-52D0..300", "RTA05 TR0A-52D0..300",
                                            "Matched RTA DD " + (companion_ / kRta203).string(),
                                            "Sensor disconnected"};
    // An answer within its time-out adds no line of its own, however long it took.
    EXPECT_EQ(lines.lines(), expected);
  }
}

// The sensor's second answer comes 700 ms after its request, later than its first answer and
// later than the 500 ms this combination's reads wait: it is confirmed with a longer time-out, not
// passed over for the rest of the plan.
TEST_F(SearchTest, ConfirmationSlowerThanTheFirstAnswerStillFindsTheSensor) {
  using std::chrono::milliseconds;
  Sim::Config config;
  config.address = 247;
  config.baudrate = 9600;
  config.parity = 'E';
  config.byteorder = 2;
  config.ddFile = fixture(kRta203).string();
  config.answerDelay = Sim::DelaySpec::list(
      {milliseconds(5), milliseconds(700), milliseconds(700), milliseconds(5)});
  sim_ = std::make_unique<Sim::VirtualSensor>(config);
  sim_->start();
  sensor_ = std::make_unique<Sensor>("not yet defined", sim_->devicePath(), 247);
  CapturedLines lines;

  // At its own baud rate and parity only: no request of another line reaches the sensor late.
  const auto outcome =
      findMBSettings(*sensor_, plan(3211).onlyBaudrates({9600}).onlyParities({"E"}));

  ASSERT_EQ(outcome.sensors.size(), 1U);
  EXPECT_EQ(outcome.sensors.front().combination, 3211);
  EXPECT_EQ(sensor_->Counter.load(), 247);
  EXPECT_EQ(sensor_->StopSearch.load(), 1);
  EXPECT_EQ(sensor_->Address, 247);
  EXPECT_EQ(sensor_->Baudrate, 9600);
  EXPECT_EQ(sensor_->ByteOrder.get(), Modbus::ByteOrderValue(2));
  EXPECT_EQ(sensor_->Exceptionmessage.get(), "");
  EXPECT_GT(sensor_->MBTimeout, 0.7) << "matching and detection read with a time-out that fits";
  EXPECT_EQ(lines.countStartingWith("Late answer: slave 247 at 9600 baud, parity E answers later "
                                    "than the search's time-out of 500 ms; reading on with "),
            1);
  EXPECT_EQ(lines.count("Matched RTA DD " + (companion_ / kRta203).string()), 1);
}

TEST_F(SearchTest, DeviceOfNoKnownFamilyEndsTheSearchWithAllThreeNotes) {
  Sim::Config config;
  config.address = 2;
  config.identity = "hello world";
  sim_ = std::make_unique<Sim::VirtualSensor>(config);
  sim_->start();
  sensor_ = std::make_unique<Sensor>("not yet defined", sim_->devicePath(), 247);
  CapturedLines lines;

  findMBSettings(*sensor_, plan(2));

  EXPECT_EQ(sensor_->Counter.load(), 2);
  EXPECT_EQ(sensor_->StopSearch.load(), 1);
  EXPECT_EQ(sensor_->Exceptionmessage.get(),
            "Error - No DD Matched, check \"DDs\" folder for DD existance\n"
            "Error - Failed to read ByteOrder\n"
            "Error - Failed to read StopBit ");
  // The marker order exchanges the identity's characters.
  EXPECT_EQ(sensor_->Device.get(), "ehll oowlr d  ");
  const std::vector<std::string> expected{"hello world   ", "Not identified hello world   ",
                                          "Sensor disconnected"};
  EXPECT_EQ(lines.lines(), expected);
}

TEST_F(SearchTest, RaisedStopFlagEndsTheSearchBeforeTheNextCombination) {
  startSensor(19200, 'E', 200);
  sensor_->StopSearch = 1;
  sensor_->Counter = 77;

  findMBSettings(*sensor_, plan(0));

  EXPECT_EQ(sensor_->Counter.load(), 0);
  EXPECT_TRUE(numbers_.empty());
  EXPECT_TRUE(sim_->requests().empty());

  // Raised during attempt 5: that attempt runs to its end, the sixth is never configured.
  sensor_->StopSearch = 0;
  SearchPlan stopping = plan(0).withTimeout(kCountedTimeout);
  stopping.onAttempt = [this](int number, int, const std::string&, int address) {
    numbers_.push_back(number);
    if (address == 5) sensor_->StopSearch.store(1);
  };
  findMBSettings(*sensor_, stopping);

  EXPECT_EQ(sensor_->Counter.load(), 5);
  EXPECT_EQ(numbers_, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(sensor_->Address, 5);
  // The sensor's thread may still be taking in the last request the search gave up on; that one
  // is never discarded, since no request follows it.
  const auto sawFifth = [this] {
    const auto requests = sim_->requests();
    return !requests.empty() && requests.back().slave == 5;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!sawFifth() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto requests = sim_->requests();
  ASSERT_FALSE(requests.empty());
  // At most the five attempts, in order, and nothing for a sixth address.
  ASSERT_LE(requests.size(), 5u);
  for (std::size_t i = 1; i < requests.size(); ++i)
    EXPECT_LT(requests[i - 1].slave, requests[i].slave);
  EXPECT_EQ(requests.back().slave, 5);
  EXPECT_FALSE(requests.back().answered);
}

TEST_F(SearchTest, SilentSensorExhaustsTheSearch) {
  Sim::Config config;
  config.fault = Sim::Fault::Silent;
  sim_ = std::make_unique<Sim::VirtualSensor>(config);
  sim_->start();
  sensor_ = std::make_unique<Sensor>("not yet defined", sim_->devicePath(), 247);
  CapturedLines lines;

  findMBSettings(*sensor_, plan(0));

  EXPECT_EQ(sensor_->Counter.load(), SupportFunctions::kCombinations);
  EXPECT_EQ(sensor_->StopSearch.load(), 0);
  EXPECT_EQ(sensor_->Baudrate, 1200);
  EXPECT_EQ(sensor_->Parity.get(), "O");
  EXPECT_EQ(sensor_->Address, 247);
  EXPECT_EQ(sensor_->Exceptionmessage.get(), "");
  EXPECT_TRUE(lines.lines().empty());
}

// Without a port every attempt fails at once, so the full plan with its own time-outs is quick.
TEST_F(SearchTest, PortThatNamesNoPortRunsThroughTheFullPlanInOrder) {
  Sensor sensor("not yet defined", "Not Connected", 247);
  struct Seen {
    int counter, baudrate, address;
    std::string parity;
    double timeout;
  };
  std::vector<Seen> seen;
  SearchPlan plan;
  plan.companionFolder = companion_.path();
  plan.onAttempt = [&](int number, int baudrate, const std::string& parity, int address) {
    EXPECT_EQ(number, static_cast<int>(seen.size()) + 1);
    seen.push_back({sensor.Counter.load(), baudrate, address, parity, sensor.MBTimeout});
    EXPECT_EQ(sensor.Baudrate, baudrate);
    EXPECT_EQ(sensor.Address, address);
  };
  CapturedLines lines;

  findMBSettings(sensor, plan);

  ASSERT_EQ(seen.size(), 5928u);
  EXPECT_EQ(sensor.Counter.load(), 5928);
  EXPECT_EQ(sensor.StopSearch.load(), 0);
  EXPECT_TRUE(lines.lines().empty());
  const struct {
    int baudrate;
    double timeout;
  } fixed[] = {{19200, 0.04}, {115200, 0.017}, {38400, 0.025}, {57600, 0.02},
               {9600, 0.05},  {4800, 0.08},    {2400, 0.2},    {1200, 0.3}};
  const char* parities[] = {"E", "N", "O"};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const auto& s = seen[i];
    ASSERT_EQ(s.counter, static_cast<int>(i) + 1);
    ASSERT_EQ(s.baudrate, fixed[i / 741].baudrate) << i;
    ASSERT_DOUBLE_EQ(s.timeout, fixed[i / 741].timeout) << i;
    ASSERT_EQ(s.parity, parities[i % 741 / 247]) << i;
    ASSERT_EQ(s.address, static_cast<int>(i % 247) + 1) << i;
  }
}

TEST_F(SearchTest, NarrowedPlanKeepsTheNumbersOfTheFullSearch) {
  startSensor(9600, 'O', 3);
  std::vector<int> numbers;
  SearchPlan narrowed =
      plan(0).onlyBaudrates({9600, 2400}).onlyParities({"O", "N"}).onlyAddresses(2, 3);
  narrowed.onAttempt = [&](int number, int, const std::string&, int) {
    numbers.push_back(number);
    if (number == 4 * 741 + 2 * 247 + 3) {
      sensor_->MBTimeout = kAnswerTimeout;
      Modbus::MBTimeout = kAnswerTimeout;
    }
  };
  CapturedLines lines;

  findMBSettings(*sensor_, narrowed);

  // 9600 is position 4, N position 1, O position 2; the fixed order is kept.
  EXPECT_EQ(numbers, (std::vector<int>{4 * 741 + 247 + 2, 4 * 741 + 247 + 3, 4 * 741 + 494 + 2,
                                       4 * 741 + 494 + 3}));
  EXPECT_EQ(sensor_->Counter.load(), 4);
  EXPECT_EQ(sensor_->StopSearch.load(), 1);
  EXPECT_EQ(narrowed.size(), 8);
}

TEST(SearchPlan, NarrowingRejectsValuesOutsideTheFixedLists) {
  const SearchPlan plan;
  EXPECT_EQ(plan.size(), 5928);
  EXPECT_THROW(plan.onlyBaudrates({14400}), std::invalid_argument);
  EXPECT_THROW(plan.onlyParities({"M"}), std::invalid_argument);
  EXPECT_THROW(plan.onlyAddresses(0, 10), std::invalid_argument);
  EXPECT_THROW(plan.onlyAddresses(10, 248), std::invalid_argument);
  EXPECT_THROW(plan.onlyAddresses(10, 9), std::invalid_argument);
  const auto narrowed = plan.onlyBaudrates({1200, 19200});
  ASSERT_EQ(narrowed.baudSteps.size(), 2u);
  EXPECT_EQ(narrowed.baudSteps[0].baudrate, 19200);
  EXPECT_DOUBLE_EQ(narrowed.baudSteps[1].timeoutSeconds, 0.3);
}

TEST(CombinationNumber, CountsAsTheFullSearchTriesThem) {
  EXPECT_EQ(SupportFunctions::combinationNumber(0, 0, 1), 1);
  EXPECT_EQ(SupportFunctions::combinationNumber(4, 0, 247), 3211);
  EXPECT_EQ(SupportFunctions::combinationNumber(7, 2, 247), 5928);
}

}  // namespace
