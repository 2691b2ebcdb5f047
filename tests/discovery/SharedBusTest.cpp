// Several devices on one line-true bus, searched with the search's own time-outs at both paces:
// late answers, a device that answers before the one asked, a device that answers garbage, an
// echoing converter that holds what it receives. No answer may be thrown away unheard, and none
// may be taken for another device's: every sensor is found at its true settings, with its byte
// order and framing detected (never "Not valid" because of another device's answer), and with
// --all every device on the bus is listed.
//
// Lateness comes from the devices' delays: each late answer is at least 10 ms past its time-out
// and well within what the follow-up waits, so that a loaded machine does not change the outcome.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <set>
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

struct Device {
  int address;
  const char* dd;  // a sensor of this description; nullptr: the kind below
  int byteorder = 0;
  Sim::DelaySpec delay = {};
  Sim::DeviceKind kind = Sim::DeviceKind::Sensor;
  Sim::Fault fault = Sim::Fault::None;
};

Device sensor(int address, const char* dd, int byteorder, Sim::DelaySpec delay = {}) {
  return {address, dd, byteorder, std::move(delay)};
}
Device foreignException(int address, Sim::DelaySpec delay = {}) {
  return {address, nullptr, 0, std::move(delay), Sim::DeviceKind::ForeignException};
}
Device garbage(int address) {
  return {address, nullptr, 0, {}, Sim::DeviceKind::Sensor, Sim::Fault::Garbage};
}

struct BusCase {
  const char* name;
  int baudrate;
  std::vector<std::string> parities;  // the plan's, in the fixed order; the bus is at the first
  int firstAddress;
  int lastAddress;
  std::vector<Device> devices;
  // What --all lists: the sensors' and the other devices' addresses.
  std::vector<int> sensors;
  std::vector<int> others;
  bool halfDuplex = true;
  Sim::DelaySpec turnaround = milliseconds(5);
  milliseconds converterLatency{0};
  bool echo = false;
  int thenBaudrate = 0;  // a baud rate searched after the bus's (nobody answers there); 0: none
};

void PrintTo(const BusCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<BusCase> busCases() {
  std::vector<BusCase> cases;
  // An exception answer and a sensor's identity, both 50 ms late at 115200 baud (time-out
  // 17 ms): the sensor's answer arrives while the link waits for the line to fall quiet after
  // the other's.
  cases.push_back({"ForeignAndSensorBothLate",
                   115200,
                   {"E"},
                   1,
                   10,
                   {foreignException(2, milliseconds(50)), sensor(3, kNpx, 1, milliseconds(50))},
                   {3},
                   {2}});
  cases.push_back({"TwoLateSensorsBesideAForeignDevice",
                   115200,
                   {"E"},
                   1,
                   10,
                   {foreignException(2, milliseconds(50)), sensor(4, kNpx, 1, milliseconds(60)),
                    sensor(5, kRta, 0, milliseconds(30))},
                   {4, 5},
                   {2}});
  // The late answer of 3 arrives as the answer to a read of the quick sensor at 4.
  cases.push_back({"ALateSensorBesideAQuickOne",
                   115200,
                   {"E"},
                   1,
                   8,
                   {sensor(3, kNpx, 1, milliseconds(60)), sensor(4, kRta, 3)},
                   {3, 4},
                   {}});
  // Garbage still on the wire when the next request would go out.
  cases.push_back(
      {"BesideAGarbageDevice", 19200, {"E"}, 1, 6, {garbage(2), sensor(3, kNpx, 1)}, {3}, {}});
  BusCase fullDuplex{"BesideAGarbageDeviceFullDuplex", 19200, {"E"}, 1, 6,
                     {garbage(2), sensor(3, kNpx, 1)}, {3}, {}};
  fullDuplex.halfDuplex = false;
  cases.push_back(fullDuplex);
  // An echoing converter with the usual 16 ms latency timer, a sensor answering in 30-80 ms.
  BusCase echo{"EchoingConverterSlowSensor", 38400, {"E"}, 1, 12, {sensor(9, kNpx, 2)}, {9}, {}};
  echo.echo = true;
  echo.converterLatency = milliseconds(16);
  echo.turnaround = Sim::DelaySpec::range(milliseconds(30), milliseconds(80));
  cases.push_back(echo);
  // The last combination of its line setting, answering after its time-out (17-20 ms) behind a
  // 16 ms converter: heard before the settings change (to the next baud rate in the fixed
  // order, or the plan's end).
  struct Last {
    const char* name;
    int baudrate;
    std::vector<std::string> parities;
    int thenBaudrate;
  };
  const Last lastOnes[] = {
      {"LateOnTheLastCombinationAt57600PlanEnd", 57600, {"E"}, 0},
      {"LateOnTheLastCombinationAt57600BaudChange", 57600, {"E"}, 9600},
      {"LateOnTheLastCombinationAt115200PlanEnd", 115200, {"E"}, 0},
  };
  for (const Last& last : lastOnes) {
    BusCase lastOne{last.name, last.baudrate, last.parities, 1, 5,
                    {sensor(5, kNpx, 1, milliseconds(20))}, {5}, {}};
    lastOne.converterLatency = milliseconds(16);
    lastOne.thenBaudrate = last.thenBaudrate;
    cases.push_back(lastOne);
  }
  return cases;
}

std::string caseName(const ::testing::TestParamInfo<BusCase>& info) {
  return info.param.name;
}

std::string pairsExchanged(std::string text) {
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) std::swap(text[i], text[i + 1]);
  return text;
}

std::string identityAsRead(const Device& device) {
  const std::string text = device.dd == std::string(kNpx) ? "NPX-K4 V15.00 " : "RTA05-D2.03.00";
  return device.byteorder == 1 || device.byteorder == 2 ? pairsExchanged(text) : text;
}

struct SearchRun {
  SearchOutcome outcome;
  std::vector<std::string> lines;
  std::vector<std::string> trace;
};

SearchRun search(const BusCase& c, const std::string& port, const TempFolder& companion,
           SearchPace pace, bool all) {
  std::vector<int> baudrates{c.baudrate};
  if (c.thenBaudrate != 0) baudrates.push_back(c.thenBaudrate);
  SearchPlan plan = SearchPlan{}
                        .onlyBaudrates(baudrates)
                        .onlyParities(c.parities)
                        .onlyAddresses(c.firstAddress, c.lastAddress);
  plan.companionFolder = companion.path();
  plan.pace = pace;
  plan.findAll = all;
  plan.sortOutOthers = true;
  Modbus::Link link;
  Sensor record("not yet defined", port, 247, link);
  SearchRun run;
  record.setOutput([&run](std::string_view line) { run.lines.emplace_back(line); });
  link.setTrace([&run](const Modbus::TraceEvent& event) { run.trace.push_back(Modbus::traceLine(event)); });
  run.outcome = SupportFunctions::findMBSettings(record, plan);
  link.disconnect();
  return run;
}

class SharedBus : public ::testing::TestWithParam<BusCase> {};

TEST_P(SharedBus, EverySensorFoundAtItsSettingsAndEveryDeviceListed) {
  const BusCase& c = GetParam();
  TempFolder companion("shared-bus");
  companion.copy(kNpx);
  companion.copy(kRta);
  TempFolder work("shared-bus-work");
  WorkingDirectory inWork(work.path());
  Sim::BusConfig bus;
  bus.baudrate = c.baudrate;
  bus.parity = c.parities.front().front();
  bus.lineTiming = true;
  bus.halfDuplex = c.halfDuplex;
  bus.turnaround = c.turnaround;
  bus.converterLatency = c.converterLatency;
  bus.echo = c.echo;
  for (const Device& device : c.devices) {
    Sim::SlaveConfig slave;
    slave.address = device.address;
    if (device.dd != nullptr) slave.ddFile = fixture(device.dd).string();
    slave.byteorder = device.byteorder;
    slave.answerDelay = device.delay;
    slave.kind = device.kind;
    slave.fault = device.fault;
    bus.slaves.push_back(slave);
  }
  Sim::VirtualBus line(bus);
  line.start();
  const auto deviceAt = [&c](int address) {
    return *std::find_if(c.devices.begin(), c.devices.end(),
                         [address](const Device& d) { return d.address == address; });
  };
  const auto& steps = SupportFunctions::defaultBaudSteps();
  const int baudPosition = static_cast<int>(
      std::find_if(steps.begin(), steps.end(),
                   [&](const auto& s) { return s.baudrate == c.baudrate; }) -
      steps.begin());

  for (const SearchPace pace : {SearchPace::Specified, SearchPace::Fast}) {
    for (const bool all : {false, true}) {
      const std::string what = std::string(pace == SearchPace::Fast ? "fast" : "specified") +
                               (all ? " --all" : "");
      const SearchRun run = search(c, line.devicePath(), companion, pace, all);
      std::string traced;
      for (const auto& event : run.trace) traced += event + "\n";
      const auto& sensors = run.outcome.sensors;

      for (const FoundDevice& found : sensors) {
        const Device device = deviceAt(found.settings.MBadress);
        SCOPED_TRACE(what + ": sensor at " + std::to_string(device.address));
        ASSERT_NE(device.dd, nullptr);
        EXPECT_EQ(found.settings.baudrate, c.baudrate);
        EXPECT_EQ(found.settings.parity, c.parities.front());
        EXPECT_EQ(found.settings.byteorder, Modbus::ByteOrderValue(device.byteorder));
        EXPECT_EQ(found.settings.stopbits, Modbus::StopBitsValue(1));
        EXPECT_EQ(found.combination,
                  SupportFunctions::combinationNumber(baudPosition, 0, device.address));
        EXPECT_EQ(found.dd, std::optional<std::string>((companion / device.dd).string()));
        EXPECT_EQ(found.notes, "") << traced;
      }
      std::vector<int> others;
      for (const FoundDevice& other : run.outcome.others) others.push_back(other.settings.MBadress);
      std::sort(others.begin(), others.end());

      if (all) {
        std::vector<int> found;
        for (const FoundDevice& f : sensors) found.push_back(f.settings.MBadress);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.sensors) << what << "\n" << traced;
        EXPECT_EQ(others, c.others) << what << "\n" << traced;
        EXPECT_EQ(run.outcome.end, SearchOutcome::End::Exhausted) << what;
        continue;
      }
      // Without --all: one of the sensors, and the lines the search, the matching and the
      // detection write for it, after the one line that says it answered late where it did.
      ASSERT_EQ(sensors.size(), 1U) << what << "\n" << traced;
      EXPECT_EQ(run.outcome.end, SearchOutcome::End::Found) << what;
      const Device device = deviceAt(sensors.front().settings.MBadress);
      EXPECT_TRUE(std::find(c.sensors.begin(), c.sensors.end(), device.address) != c.sensors.end());
      const std::string asRead = identityAsRead(device);
      const std::string matched =
          std::string(device.dd == std::string(kNpx) ? "Matched NPX DD " : "Matched RTA DD ") +
          (companion / device.dd).string();
      const std::vector<std::string> expected{
          asRead, SupportFunctions::familyOf(asRead) + " " + asRead, matched,
          "Sensor disconnected"};
      // A device that answered late (this sensor, or another device that was traced back
      // before it) says so in one line of its own.
      std::vector<std::string> lines = run.lines;
      std::erase_if(lines, [&c](const std::string& line) {
        return std::any_of(c.devices.begin(), c.devices.end(), [&line](const Device& d) {
          return line.starts_with("Late answer: slave " + std::to_string(d.address) + " at ");
        });
      });
      EXPECT_EQ(lines, expected) << what << "\n" << ::testing::PrintToString(run.lines) << "\n"
                                 << traced;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(LineTrue, SharedBus, ::testing::ValuesIn(busCases()), caseName);

}  // namespace
