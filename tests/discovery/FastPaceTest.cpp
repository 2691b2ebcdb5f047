// The search at the pace of the wire against the specified pace, on lines that behave like real
// ones: every byte at the baud rate, a turnaround, a USB converter that holds what it receives for
// 16 ms, one RS-485 pair on which a request that meets an answer garbles it. Each case is searched
// at both paces; the fast pace must find every device the specified pace finds, at its true
// settings.
//
// Generous time-outs: the plan's time-out is replaced by one long enough for any answer on a
// loaded machine. The fast pace's own requests still wait only the wire's time (that is what is
// tested); it goes back with the plan's time-out.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "discovery/SupportFunctions.h"
#include "link/Link.h"
#include "sim/DelaySpec.h"
#include "sim/VirtualBus.h"

namespace {

using namespace DiscoveryTest;
using ClassDefinition::Sensor;
using SupportFunctions::FoundDevice;
using SupportFunctions::SearchOutcome;
using SupportFunctions::SearchPace;
using SupportFunctions::SearchPlan;
using std::chrono::milliseconds;

constexpr const char* kNpx = "Engine.NPX-K4_V15.00.00.xml";
constexpr const char* kRta = "Engine.RTA05_V2.03.00.xml";
constexpr double kAnswerTimeout = 1.0;

struct Device {
  int address;
  const char* dd;
  int byteorder;
};

struct MissCase {
  const char* name;
  int baudrate;
  char parity;
  std::vector<Device> devices;
  int firstAddress;  // the plan: this baud rate and parity, these addresses
  int lastAddress;
  Sim::DelaySpec turnaround = milliseconds(5);
  milliseconds converterLatency{16};
  bool halfDuplex = true;
  bool echo = false;
};

void PrintTo(const MissCase& c, std::ostream* out) {
  *out << c.name;
}

std::string caseName(const ::testing::TestParamInfo<MissCase>& info) {
  return info.param.name;
}

std::vector<MissCase> missTable() {
  std::vector<MissCase> cases;
  // Every baud rate and parity, the sensor inside the plan with addresses after it, so that the
  // fast pace's next requests meet its answer on the wire.
  const int rates[] = {19200, 115200, 38400, 57600, 9600, 4800, 2400, 1200};
  const char* rateNames[] = {"19200", "115200", "38400", "57600", "9600", "4800", "2400", "1200"};
  const char parities[] = {'E', 'N', 'O'};
  static std::vector<std::string> names;  // the test names outlive the table
  names.reserve(64);
  for (std::size_t r = 0; r < std::size(rates); ++r) {
    for (const char parity : parities) {
      names.push_back(std::string("At") + rateNames[r] + parity);
      MissCase c{names.back().c_str(), rates[r], parity, {{5, kNpx, 1}}, 2, rates[r] < 9600 ? 7 : 9};
      cases.push_back(c);
    }
  }
  MissCase quick{"Turnaround1ms", 115200, 'N', {{4, kNpx, 2}}, 1, 12};
  quick.turnaround = milliseconds(1);
  cases.push_back(quick);
  MissCase slow{"Turnaround80ms", 19200, 'E', {{4, kRta, 3}}, 1, 12};
  slow.turnaround = milliseconds(80);
  cases.push_back(slow);
  MissCase slowFast{"Turnaround80msAt115200", 115200, 'E', {{6, kNpx, 0}}, 1, 40};
  slowFast.turnaround = milliseconds(80);
  cases.push_back(slowFast);
  // A slow sensor: each answer draws its turnaround from 1 to 80 ms.
  MissCase varying{"Turnaround1To80ms", 19200, 'O', {{7, kNpx, 1}}, 1, 14};
  varying.turnaround = Sim::DelaySpec::range(milliseconds(1), milliseconds(80));
  cases.push_back(varying);
  MissCase varyingFast{"Turnaround1To80msAt57600", 57600, 'N', {{9, kRta, 3}}, 1, 30};
  varyingFast.turnaround = Sim::DelaySpec::range(milliseconds(1), milliseconds(80));
  cases.push_back(varyingFast);
  MissCase noLatency{"NoConverterLatency", 38400, 'E', {{3, kNpx, 1}}, 1, 10};
  noLatency.converterLatency = milliseconds(0);
  cases.push_back(noLatency);
  MissCase fullDuplex{"FullDuplex", 57600, 'O', {{3, kNpx, 1}}, 1, 10};
  fullDuplex.halfDuplex = false;
  cases.push_back(fullDuplex);
  MissCase echo{"EchoingConverter", 19200, 'E', {{5, kNpx, 1}}, 1, 10};
  echo.echo = true;
  cases.push_back(echo);
  MissCase echoQuick{"EchoingConverterNoLatency", 9600, 'N', {{5, kRta, 3}}, 1, 10};
  echoQuick.echo = true;
  echoQuick.converterLatency = milliseconds(0);
  cases.push_back(echoQuick);
  // Two sensors whose answers meet the requests to each other.
  cases.push_back({"TwoSensorsOnOneBus", 19200, 'E', {{3, kNpx, 1}, {4, kRta, 3}}, 1, 8});
  cases.push_back({"TwoSensorsApart", 115200, 'O', {{2, kRta, 0}, {9, kNpx, 2}}, 1, 12});
  return cases;
}

class MissTable : public ::testing::TestWithParam<MissCase> {};

struct Search {
  SearchOutcome outcome;
  int counter = 0;  // the record's Counter at the end
  std::vector<std::string> lines;
  std::vector<std::string> trace;
};

Search searchAt(const MissCase& c, const std::string& port, const TempFolder& companion,
                SearchPace pace) {
  SearchPlan plan = SearchPlan{}
                        .onlyBaudrates({c.baudrate})
                        .onlyParities({std::string(1, c.parity)})
                        .onlyAddresses(c.firstAddress, c.lastAddress)
                        .withTimeout(kAnswerTimeout);
  plan.companionFolder = companion.path();
  plan.pace = pace;
  plan.findAll = c.devices.size() > 1;
  plan.sortOutOthers = true;
  Modbus::Link link;
  Sensor record("not yet defined", port, 247, link);
  Search search;
  record.setOutput([&search](std::string_view line) { search.lines.emplace_back(line); });
  const auto start = std::chrono::steady_clock::now();
  link.setTrace([&search, start](const Modbus::TraceEvent& event) {
    char text[64];
    std::snprintf(text, sizeof text, "%8.2f ms %d ",
                  std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
                  static_cast<int>(event.kind));
    std::string line = text;
    for (const auto byte : event.bytes) {
      std::snprintf(text, sizeof text, "%02x ", byte);
      line += text;
    }
    search.trace.push_back(line + event.text);
  });
  search.outcome = SupportFunctions::findMBSettings(record, plan);
  search.counter = record.Counter.load();
  link.disconnect();
  return search;
}

TEST_P(MissTable, FastFindsWhatTheSpecifiedPaceFinds) {
  const MissCase& c = GetParam();
  TempFolder companion("miss-table");
  companion.copy(kNpx);
  companion.copy(kRta);
  Sim::BusConfig bus;
  bus.baudrate = c.baudrate;
  bus.parity = c.parity;
  bus.lineTiming = true;
  bus.turnaround = c.turnaround;
  bus.converterLatency = c.converterLatency;
  bus.halfDuplex = c.halfDuplex;
  bus.echo = c.echo;
  for (const Device& device : c.devices) {
    Sim::SlaveConfig slave;
    slave.address = device.address;
    slave.ddFile = fixture(device.dd).string();
    slave.byteorder = device.byteorder;
    bus.slaves.push_back(slave);
  }
  Sim::VirtualBus line(bus);
  line.start();

  for (const SearchPace pace : {SearchPace::Specified, SearchPace::Fast}) {
    const std::string what = pace == SearchPace::Fast ? "fast" : "specified";
    const Search search = searchAt(c, line.devicePath(), companion, pace);
    std::string traced;
    for (const auto& line : search.trace) traced += line + "\n";
    ASSERT_EQ(search.outcome.sensors.size(), c.devices.size()) << what << "\n" << traced;
    EXPECT_TRUE(search.outcome.others.empty()) << what;
    if (c.devices.size() > 1) {
      // Every device listed: the plan goes to its end, and so does the count.
      EXPECT_EQ(search.outcome.end, SearchOutcome::End::Exhausted) << what;
      EXPECT_EQ(search.counter, c.lastAddress - c.firstAddress + 1) << what;
    } else {
      EXPECT_EQ(search.outcome.end, SearchOutcome::End::Found) << what;
    }
    for (std::size_t k = 0; k < c.devices.size(); ++k) {
      const Device& device = c.devices[k];
      const auto found = std::find_if(
          search.outcome.sensors.begin(), search.outcome.sensors.end(),
          [&](const FoundDevice& f) { return f.settings.MBadress == device.address; });
      ASSERT_NE(found, search.outcome.sensors.end()) << what << ": address " << device.address;
      EXPECT_EQ(found->settings.baudrate, c.baudrate) << what;
      EXPECT_EQ(found->settings.byteorder, Modbus::ByteOrderValue(device.byteorder)) << what;
      EXPECT_TRUE(found->dd.has_value()) << what << ": " << found->notes;
      // Its number in the full search: baud-rate and parity positions of the fixed lists.
      const auto& steps = SupportFunctions::defaultBaudSteps();
      const auto& parities = SupportFunctions::defaultParities();
      const int b = static_cast<int>(
          std::find_if(steps.begin(), steps.end(),
                       [&](const auto& s) { return s.baudrate == c.baudrate; }) -
          steps.begin());
      const int p = static_cast<int>(
          std::find(parities.begin(), parities.end(), std::string(1, c.parity)) -
          parities.begin());
      EXPECT_EQ(found->combination, SupportFunctions::combinationNumber(b, p, device.address))
          << what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(OnALineTrueBus, MissTable, ::testing::ValuesIn(missTable()), caseName);

// Nothing at the plan's settings: both paces end exhausted, and the fast pace asks each
// combination once, in the wire's time.
TEST(FastPace, AnUnansweredPlanIsAskedOnceEach) {
  Sim::BusConfig bus;
  bus.baudrate = 19200;
  bus.parity = 'E';
  bus.lineTiming = true;
  bus.halfDuplex = true;
  bus.converterLatency = milliseconds(16);
  Sim::SlaveConfig slave;
  slave.address = 200;
  bus.slaves.push_back(slave);
  Sim::VirtualBus line(bus);
  line.start();
  TempFolder companion("unanswered");
  const MissCase c{"Unanswered", 19200, 'E', {}, 1, 30};
  const Search search = searchAt(c, line.devicePath(), companion, SearchPace::Fast);
  EXPECT_EQ(search.outcome.end, SearchOutcome::End::Exhausted);
  EXPECT_TRUE(search.outcome.sensors.empty());
  EXPECT_EQ(search.outcome.attempts, 30);
  EXPECT_EQ(line.requests().size(), 30U);
}

}  // namespace
