// Byte order, stop bits and parity detected from a virtual sensor on a pseudo-terminal.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "discovery/SupportFunctions.h"
#include "link/Modbus.h"
#include "sim/VirtualSensor.h"

namespace {

using namespace DiscoveryTest;
using ClassDefinition::Sensor;
using SupportFunctions::findDeviceSetting;
using SupportFunctions::list_StopBits;

constexpr const char* kByteOrderNote = "Error - Failed to read ByteOrder\n";
constexpr const char* kStopBitNote = "Error - Failed to read StopBit ";

constexpr int kRtaFloat0 = 2202;  // registers of the fixtures
constexpr int kRtaParity = 1202;
constexpr int kRtaSerial = 1001;
constexpr int kNpxParity = 304;
constexpr int kNpxStopBits = 305;
constexpr int kNpxFloat0 = 3036;

class DetectionTest : public ::testing::Test {
 protected:
  void startSensor(const std::string& ddFixture, int byteorder = 0, char parity = 'E') {
    Sim::Config config;
    config.address = 7;
    config.baudrate = 19200;
    config.parity = parity;
    config.byteorder = byteorder;
    config.ddFile = fixture(ddFixture).string();
    sim_ = std::make_unique<Sim::VirtualSensor>(config);
    sim_->start();
    ddFile_ = fixture(ddFixture).string();
    parity_ = std::string(1, parity);
  }

  // A record as the search and the matching leave it for this sensor.
  std::unique_ptr<Sensor> record(const std::string& float0, double min, double max,
                                 const std::string& stopBits,
                                 const std::string& parityAndStopBits) {
    auto sensor = std::make_unique<Sensor>(ddFile_, sim_->devicePath(), 1);
    sensor->ConfigMB(7, 19200, parity_, 1, 3, 0.5);
    sensor->Device = std::get<std::string>(Modbus::Read("string", 101, 14));
    sensor->DDLoactionFloat0 = float0;
    sensor->Float0Min = min;
    sensor->Float0Max = max;
    sensor->DDLocationStopBits = stopBits;
    sensor->DDLocationParityANDStopBits = parityAndStopBits;
    return sensor;
  }
  std::unique_ptr<Sensor> rtaRecord(double min = 1.5, double max = 2.5) {
    return record("MB_NATT_FLOAT0", min, max, "unknown", "MB_CFG_PARITY");
  }
  std::unique_ptr<Sensor> npxRecord(const std::string& parityAndStopBits = "unknown") {
    return record("Float0", 0.4, 0.6, "Stop Bits", parityAndStopBits);
  }

  long requestsAt(int address) const {
    const auto all = sim_->requests();
    return std::count_if(all.begin(), all.end(),
                         [&](const Sim::Request& r) { return r.address == address; });
  }

  std::unique_ptr<Sim::VirtualSensor> sim_;
  std::string ddFile_;
  std::string parity_;
};

TEST_F(DetectionTest, FindsTheSensorsByteOrderAndCorrectsTheIdentity) {
  for (int order = 0; order <= 3; ++order) {
    SCOPED_TRACE("sensor byte order " + std::to_string(order));
    startSensor("Engine.RTA05_V2.03.00.xml", order);
    auto sensor = rtaRecord();
    CapturedLines lines;

    findDeviceSetting(*sensor, list_StopBits);

    EXPECT_EQ(sensor->ByteOrder.get(), Modbus::ByteOrderValue(order));
    EXPECT_EQ(sensor->Device.get(), "RTA05-D2.03.00");
    // The sensor serves the combined code 1 (even parity, one stop bit) in its own order.
    EXPECT_EQ(sensor->Parity.get(), "E");
    EXPECT_EQ(sensor->StopBits.get(), Modbus::StopBitsValue(1));
    EXPECT_EQ(sensor->Exceptionmessage.get(), "");
    EXPECT_EQ(sensor->StopSearch.load(), 1);
    EXPECT_EQ(lines.count("Sensor disconnected"), 1);
  }
}

TEST_F(DetectionTest, FirstOrderWithinTheLimitsWins) {
  const struct {
    const char* what;
    std::vector<std::uint16_t> float0;
    double min, max;
    int expected;
  } cases[] = {
      {"lower bound included", floatRegisters(1.5f, 2), 1.5, 2.5, 2},
      {"upper bound included", floatRegisters(2.5f, 2), 1.5, 2.5, 2},
      // Read in order 0 the same registers give -2.988..., also within these limits.
      {"earlier order in range", floatRegisters(1.5f, 2), -10, 10, 0},
      // Order 0 reads a NaN (out of range); order 1 reads 2.0117...
      {"NaN is out of range", {0x7FC0, 0x0040}, 1.5, 2.5, 1},
      {"no order in range keeps 3", {0x0000, 0x0000}, 1.5, 2.5, 3},
  };
  startSensor("Engine.RTA05_V2.03.00.xml");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim_->setRegisters(kRtaFloat0, c.float0);
    auto sensor = rtaRecord(c.min, c.max);
    CapturedLines lines;

    findDeviceSetting(*sensor, list_StopBits);

    EXPECT_EQ(sensor->ByteOrder.get(), Modbus::ByteOrderValue(c.expected));
    EXPECT_EQ(sensor->Exceptionmessage.get(), "");
  }
}

TEST_F(DetectionTest, FailedReferenceReadMarksTheByteOrderAndTriesNoFurtherOrder) {
  // A text parameter as reference: read once, not a number. An unknown one: the read fails
  // before any request.
  const struct {
    const char* float0;
    long requests;
  } cases[] = {{"MB_INFO_SERIALNUMBER", 1}, {"No such parameter", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.float0);
    startSensor("Engine.RTA05_V2.03.00.xml");
    auto sensor = record(c.float0, 1.5, 2.5, "unknown", "MB_CFG_PARITY");
    sim_->clearRequests();
    CapturedLines lines;

    findDeviceSetting(*sensor, list_StopBits);

    EXPECT_EQ(sensor->ByteOrder.get(), Modbus::ByteOrderValue(std::string("Not valid")));
    EXPECT_EQ(sensor->Exceptionmessage.get(), kByteOrderNote);
    EXPECT_EQ(requestsAt(kRtaSerial), c.requests);
    // The marker order still exchanges the identity's characters; the plain combined register
    // is read unchanged, so parity and stop bits are found.
    EXPECT_EQ(sensor->Device.get(), "TR0A-52D0..300");
    EXPECT_EQ(sensor->Parity.get(), "E");
    EXPECT_EQ(sensor->StopBits.get(), Modbus::StopBitsValue(1));
    EXPECT_EQ(sensor->StopSearch.load(), 1);
  }
}

TEST_F(DetectionTest, StopBitsParameterThenCombinedParameter) {
  const struct {
    int order;               // order in which the sensor sends Float0
    std::uint16_t stopBits;  // raw register
    std::uint16_t combined;  // raw register of the fallback
    int expectedStopBits;
    const char* expectedParity;
  } cases[] = {
      {0, 0, 9, 1, "E"},   {0, 1, 9, 2, "E"},   {3, 1, 9, 2, "E"},           {3, 0, 9, 1, "E"},
      {1, 256, 9, 2, "E"}, {2, 256, 9, 2, "E"}, {1, 1, 9, 1, "E"},           {2, 0, 9, 1, "E"},
      {0, 2, 0, 2, "N"},   {0, 2, 2, 1, "O"},   {1, 0x0200, 0x0300, 1, "N"},
  };
  startSensor("Engine.NPX-K4_V15.00.00.xml");
  for (const auto& c : cases) {
    SCOPED_TRACE("order " + std::to_string(c.order) + ", stop bits " + std::to_string(c.stopBits));
    sim_->setRegisters(kNpxFloat0, floatRegisters(0.5f, c.order));
    sim_->setRegisters(kNpxStopBits, {c.stopBits});
    sim_->setRegisters(kNpxParity, {c.combined});
    auto sensor = npxRecord("Parity");
    CapturedLines lines;

    findDeviceSetting(*sensor, list_StopBits);

    EXPECT_EQ(sensor->ByteOrder.get(), Modbus::ByteOrderValue(c.order));
    EXPECT_EQ(sensor->StopBits.get(), Modbus::StopBitsValue(c.expectedStopBits));
    EXPECT_EQ(sensor->Parity.get(), c.expectedParity);
    EXPECT_EQ(sensor->Exceptionmessage.get(), "");
  }
}

TEST_F(DetectionTest, FloatingPointStopBitsValueLeadsToTheCombinedParameter) {
  // A description that declares the stop-bits parameter as "float": 0.0 and 1.0 are no list
  // positions, so the combined parameter (code 2: odd parity, one stop bit) decides.
  startSensor("Engine.NPX-K4_V15.00.00.xml");
  TempFolder folder("float-stop-bits");
  const auto description = (folder / "Engine.NPX-K4_V15.00.00.xml").string();
  writeFile(description,
            replaced(readFile(fixture("Engine.NPX-K4_V15.00.00.xml")),
                     R"(Name="stop.bits" Type="uint16")", R"(Name="stop.bits" Type="float")"));
  ddFile_ = description;
  for (float stopBits : {0.0f, 1.0f}) {
    SCOPED_TRACE(stopBits);
    sim_->setRegisters(kNpxFloat0, floatRegisters(0.5f, 0));
    sim_->setRegisters(kNpxStopBits, floatRegisters(stopBits, 0));
    sim_->setRegisters(kNpxParity, {2});
    auto sensor = npxRecord("Parity");
    sim_->clearRequests();
    CapturedLines lines;

    findDeviceSetting(*sensor, list_StopBits);

    EXPECT_EQ(requestsAt(kNpxStopBits), 1);  // the float was read, and did not decide
    EXPECT_EQ(sensor->Parity.get(), "O");
    EXPECT_EQ(sensor->StopBits.get(), Modbus::StopBitsValue(1));
    EXPECT_EQ(sensor->Exceptionmessage.get(), "");
  }
}

TEST_F(DetectionTest, CombinedParameterTable) {
  const struct {
    int order;
    std::uint16_t combined;
    const char* parity;
    int stopBits;
  } cases[] = {
      {0, 0, "N", 2},
      {0, 1, "E", 1},
      {0, 2, "O", 1},
      {0, 3, "N", 1},
      {0, 4, "O", 1},       // other values keep the search's parity and one stop
                            // bit
      {0, 0x0100, "O", 1},  // 256 is no code with order 0
      {2, 0x0100, "E", 1},  // ... but is 1 with order 2
      {1, 0x0003, "N", 2},  // 3 >> 8 = 0
  };
  startSensor("Engine.RTA05_V2.03.00.xml", 0, 'O');
  for (const auto& c : cases) {
    SCOPED_TRACE("order " + std::to_string(c.order) + ", value " + std::to_string(c.combined));
    sim_->setRegisters(kRtaFloat0, floatRegisters(2.0f, c.order));
    sim_->setRegisters(kRtaParity, {c.combined});
    auto sensor = rtaRecord();
    CapturedLines lines;

    findDeviceSetting(*sensor, list_StopBits);

    EXPECT_EQ(sensor->ByteOrder.get(), Modbus::ByteOrderValue(c.order));
    EXPECT_EQ(sensor->Parity.get(), c.parity);
    EXPECT_EQ(sensor->StopBits.get(), Modbus::StopBitsValue(c.stopBits));
    EXPECT_EQ(sensor->Exceptionmessage.get(), "");
  }
}

TEST_F(DetectionTest, NoReadableFramingParameterLeavesTheStopBitNote) {
  startSensor("Engine.NPX-K4_V15.00.00.xml", 0, 'O');
  // NPX: the matching does not set the combined field, so it names nothing in the description.
  auto sensor = record("Float0", 0.4, 0.6, "No such parameter", "unknown");
  CapturedLines lines;

  findDeviceSetting(*sensor, list_StopBits);

  EXPECT_EQ(sensor->Exceptionmessage.get(), kStopBitNote);
  EXPECT_EQ(sensor->StopBits.get(), Modbus::StopBitsValue(std::string("Not valid!")));
  EXPECT_EQ(sensor->Parity.get(), "O");
  EXPECT_EQ(sensor->ByteOrder.get(), Modbus::ByteOrderValue(0));
  EXPECT_EQ(sensor->StopSearch.load(), 1);
}

// The window reads the results once it sees the flag raised, which may be while the port is still
// being released: by the time the release ends ("Sensor disconnected" is written after it), the
// flag must be up and every result in the record.
TEST_F(DetectionTest, StopFlagAndResultsAreInPlaceBeforeThePortIsReleased) {
  startSensor("Engine.RTA05_V2.03.00.xml", 1, 'O');
  sim_->setRegisters(kRtaParity, {0x0000});  // order 1: 0 -> no parity, two stop bits
  auto sensor = rtaRecord();
  struct Seen {
    int stopSearch;
    Modbus::ByteOrderValue byteOrder;
    Modbus::StopBitsValue stopBits;
    std::string parity, device, notes;
  };
  std::vector<Seen> atRelease;
  LineHook hook([&](const std::string& line) {
    if (line == "Sensor disconnected")
      atRelease.push_back({sensor->StopSearch.load(std::memory_order_acquire), sensor->ByteOrder,
                           sensor->StopBits, sensor->Parity, sensor->Device,
                           sensor->Exceptionmessage});
  });

  findDeviceSetting(*sensor, list_StopBits);

  ASSERT_EQ(atRelease.size(), 1u);
  const auto& seen = atRelease.front();
  EXPECT_EQ(seen.stopSearch, 1);
  EXPECT_EQ(seen.byteOrder, Modbus::ByteOrderValue(1));
  EXPECT_EQ(seen.stopBits, Modbus::StopBitsValue(2));
  EXPECT_EQ(seen.parity, "N");
  EXPECT_EQ(seen.device, "RTA05-D2.03.00");
  EXPECT_EQ(seen.notes, "");
}

TEST_F(DetectionTest, UnreadableDescriptionGivesBothNotesInOrder) {
  startSensor("Engine.RTA05_V2.03.00.xml");
  auto sensor = rtaRecord();
  sensor->DDLocation = (fixture("no-such-description.xml")).string();
  CapturedLines lines;

  findDeviceSetting(*sensor, list_StopBits);

  EXPECT_EQ(sensor->Exceptionmessage.get(), std::string(kByteOrderNote) + kStopBitNote);
  EXPECT_EQ(sensor->ByteOrder.get(), Modbus::ByteOrderValue(std::string("Not valid")));
  EXPECT_EQ(sensor->StopBits.get(), Modbus::StopBitsValue(std::string("Not valid!")));
  EXPECT_EQ(sensor->Parity.get(), "E");
  EXPECT_EQ(sensor->StopSearch.load(), 1);
  EXPECT_EQ(lines.count("Sensor disconnected"), 1);
}

}  // namespace
