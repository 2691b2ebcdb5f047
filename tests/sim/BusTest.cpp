// A bus of devices behind one pseudo-terminal, as the scanner meets it: through the real link,
// or raw bytes on the pty where the link cannot show what happens (the echo).

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "dd/XMLReadDD.h"
#include "discovery/SupportFunctions.h"
#include "link/Modbus.h"
#include "sim/RtuFrame.h"
#include "sim/VirtualBus.h"

namespace {

using Kind = Modbus::LinkError::Kind;

// EchoLine sets the same rate on its own descriptor as B38400; change both together.
constexpr int kBaudrate = 38400;
constexpr double kAnswered = 1.0;     // where an answer is expected
// A test that expects silence sits out this whole time, so it is kept short.
constexpr double kUnanswered = 0.05;  // where none is

const std::string kNpx = std::string(KVS_FIXTURES_DIR) + "/Engine.NPX-K4_V15.00.00.xml";
const std::string kRta = std::string(KVS_FIXTURES_DIR) + "/Engine.RTA05_V2.03.00.xml";

// Byte orders run from 0 to 3. Orders 1 and 2 exchange the two characters of each pair in a text,
// which identity() undoes.
struct Device {
  int address;
  int byteorder;
};
// The two sensors differ in this on purpose: order 1 exchanges the bytes within a register and
// order 3 does not, so mixing up their settings shows in the values read.
constexpr Device kNpxSensor{3, 1};
constexpr Device kRtaSensor{5, 3};
constexpr int kRefusing = 9;
constexpr int kForeign = 12;
// No slave in mixedBus() has this address, so requests to it stay unanswered.
constexpr int kNobody = 4;

Sim::BusConfig mixedBus() {
  Sim::BusConfig bus;
  bus.baudrate = kBaudrate;
  bus.parity = 'E';
  Sim::SlaveConfig npx;
  npx.address = kNpxSensor.address;
  npx.ddFile = kNpx;
  npx.byteorder = kNpxSensor.byteorder;
  // Differs from the other devices, which keep the default;
  // EachSensorKeepsItsOwnByteOrderAndFraming reads it back from the sensor's register.
  npx.stopbits = 2;
  Sim::SlaveConfig rta;
  rta.address = kRtaSensor.address;
  rta.ddFile = kRta;
  rta.byteorder = kRtaSensor.byteorder;
  Sim::SlaveConfig refusing;
  refusing.kind = Sim::DeviceKind::ForeignException;
  refusing.address = kRefusing;
  Sim::SlaveConfig foreign;
  foreign.kind = Sim::DeviceKind::ForeignIdentity;
  foreign.address = kForeign;
  bus.slaves = {npx, rta, refusing, foreign};
  return bus;
}

std::string swappedPairs(std::string text) {
  // Applying it twice gives the original text. An unpaired last character stays in place: "abcde"
  // becomes "badce". Writing the bound as i + 1 keeps it correct for an empty text, where size() -
  // 1 would wrap around.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) std::swap(text[i], text[i + 1]);
  return text;
}

class Bus : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_unique<Sim::VirtualBus>(mixedBus());
    bus_->start();
  }
  // Runs before the fixture and its bus_ are destroyed, so the link is closed while the
  // pseudo-terminal still exists.
  void TearDown() override { Modbus::disconnectInstrument(); }

  // The link is shared state behind the Modbus functions: reads and writes go to the address set
  // last, so call this before switching to another device.
  void point(int address, int byteorder = 0, double timeout = kAnswered) {
    Modbus::Config(bus_->devicePath(), address, kBaudrate, "E", 1, byteorder, timeout);
  }
  // The identity text as the device holds it (pairs put back for byte orders 1 and 2).
  std::string identity(int address, int byteorder = 0) {
    point(address, byteorder);
    // 14 characters at two per register are the 7 registers from 101 that EchoLine requests as raw
    // bytes.
    const auto text = std::get<std::string>(Modbus::Read("string", 101, 14));
    return byteorder == 1 || byteorder == 2 ? swappedPairs(text) : text;
  }
  Kind failure(int address, double timeout) {
    point(address, 0, timeout);
    try {
      Modbus::Read("string", 101, 14);
    } catch (const Modbus::LinkError& error) {
      return error.kind();
    }
    ADD_FAILURE() << "address " << address << " answered";
    // Merely satisfies the return type; the test has already been marked as failed.
    return Kind::BadAnswer;
  }

  std::unique_ptr<Sim::VirtualBus> bus_;
};

TEST_F(Bus, EachAddressAnswersAsItsDevice) {
  EXPECT_EQ(SupportFunctions::familyOf(identity(kNpxSensor.address, kNpxSensor.byteorder)),
            "NPX-K4");
  EXPECT_EQ(SupportFunctions::familyOf(identity(kRtaSensor.address, kRtaSensor.byteorder)),
            "RTA05");
  EXPECT_EQ(failure(kRefusing, kAnswered), Kind::ExceptionAnswer);
  const std::string foreign = identity(kForeign);
  EXPECT_EQ(foreign.size(), 14U);
  EXPECT_EQ(SupportFunctions::familyOf(foreign), "Not identified") << foreign;
  EXPECT_EQ(failure(kNobody, kUnanswered), Kind::Timeout);
}

TEST_F(Bus, EachSensorKeepsItsOwnByteOrderAndFraming) {
  // The selected description is shared state too, so the NPX values are fetched before the switch
  // to the RTA file below.
  XMLReadDD::setDDlocation(kNpx);
  const long npxFloat0 = std::stol(
      XMLReadDD::getParameterAttributeZandel("Float0", "ModbusOptions", "Address").value());
  const long npxStopBits = std::stol(
      XMLReadDD::getParameterAttributeZandel("Stop Bits", "ModbusOptions", "Address").value());
  const double low =
      std::stod(XMLReadDD::getParameterAttributeZandel("Float0", "Properties", "Min").value());
  const double high =
      std::stod(XMLReadDD::getParameterAttributeZandel("Float0", "Properties", "Max").value());
  XMLReadDD::setDDlocation(kRta);
  const long rtaParity = std::stol(
      XMLReadDD::getParameterAttributeZandel("MB_CFG_PARITY", "ModbusOptions", "Address").value());

  for (int order = 0; order < 4; ++order) {
    point(kNpxSensor.address, order);
    const double value = std::get<double>(Modbus::Read("float", npxFloat0, 0));
    // The value may lie within the described range for the sensor's own order and must fall
    // outside it for the other three, which shows that the order really matters.
    EXPECT_EQ(value >= low && value <= high, order == kNpxSensor.byteorder) << order;
  }
  // The loop ends with order 3 configured, so the sensor's own order has to be set again.
  point(kNpxSensor.address, kNpxSensor.byteorder);
  // With the bytes exchanged, a register holding 0x0001 reads as 0x0100; the shift by 8 brings the
  // 1 back.
  EXPECT_EQ(std::get<std::int64_t>(Modbus::Read("uint16", npxStopBits, 0)) >> 8, 1)
      << "two stop bits, bytes exchanged in byte order 1";
  point(kRtaSensor.address, kRtaSensor.byteorder);
  EXPECT_EQ(Modbus::Read("uint16", rtaParity, 0), Modbus::RegisterValue{std::int64_t{1}})
      << "E/1 on the bus";
}

TEST_F(Bus, RequestsAreRecordedPerDeviceAndOnTheLine) {
  // Read with byte order 0, unlike the sensor's own: the text is not looked at here, just the
  // request it causes.
  identity(kNpxSensor.address);
  failure(kNobody, kUnanswered);
  failure(kRefusing, kAnswered);
  identity(kNpxSensor.address);

  const auto npx = bus_->requests(kNpxSensor.address);
  ASSERT_EQ(npx.size(), 2U);
  EXPECT_EQ(npx[0].slave, kNpxSensor.address);
  EXPECT_TRUE(npx[1].answered);
  const auto refusing = bus_->requests(kRefusing);
  ASSERT_EQ(refusing.size(), 1U);
  EXPECT_TRUE(refusing[0].answered) << "an exception answer is an answer";
  EXPECT_TRUE(bus_->requests(kRtaSensor.address).empty());

  // Without an address the record covers the whole line in order of sending: 3, 4, 9, 3. The
  // request to the empty address appears here alone.
  const auto line = bus_->requests();
  ASSERT_EQ(line.size(), 4U);
  EXPECT_EQ(line[1].slave, kNobody);
  EXPECT_FALSE(line[1].answered);
  // An address without a device throws, whereas a device that was not asked, such as the RTA
  // above, gives an empty list.
  EXPECT_THROW(bus_->requests(kNobody), std::out_of_range);
}

TEST_F(Bus, WritesLandInTheAddressedSensorOnly) {
  point(kRtaSensor.address, kRtaSensor.byteorder);
  Modbus::Write("uint16", 300, 0, std::int64_t{0x1234});
  EXPECT_EQ(bus_->registers(kRtaSensor.address, 300, 1), std::vector<std::uint16_t>{0x1234});
  EXPECT_NE(bus_->registers(kNpxSensor.address, 300, 1), std::vector<std::uint16_t>{0x1234});
}

// ---- echo, seen as raw bytes -------------------------------------------------------------------

class EchoLine : public ::testing::Test {
 protected:
  void SetUp() override {
    auto config = mixedBus();
    config.echo = true;
    bus_ = std::make_unique<Sim::VirtualBus>(config);
    bus_->start();
    fd_ = ::open(bus_->devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_NE(fd_, -1);
    termios line{};
    ::tcgetattr(fd_, &line);
    ::cfmakeraw(&line);
    ::cfsetspeed(&line, B38400);
    // cfmakeraw clears PARENB, so parity is enabled after it. PARENB without PARODD means even
    // parity, matching the bus.
    line.c_cflag |= PARENB;
    line.c_iflag |= INPCK;
    ::tcsetattr(fd_, TCSANOW, &line);
  }
  void TearDown() override {
    // TearDown also runs when the assertion in SetUp has failed, and then there is no descriptor
    // to close.
    if (fd_ != -1) ::close(fd_);
  }
  // What comes back within `wait` of the last byte received.
  Sim::Frame exchange(Sim::Frame request, int waitMs) {
    // The checksum goes onto this function's own copy, so the tests append it to theirs before
    // comparing.
    Sim::appendCrc(request);
    EXPECT_EQ(::write(fd_, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    Sim::Frame back;
    pollfd ready{fd_, POLLIN, 0};
    // The wait starts anew after each chunk, so an echo and an answer arriving in pieces are
    // collected together. The price is one full wait of silence at the end.
    while (::poll(&ready, 1, waitMs) == 1) {
      std::array<std::uint8_t, 256> chunk{};
      const ssize_t n = ::read(fd_, chunk.data(), chunk.size());
      if (n <= 0) break;
      back.insert(back.end(), chunk.begin(), chunk.begin() + n);
    }
    return back;
  }

  std::unique_ptr<Sim::VirtualBus> bus_;
  int fd_ = -1;
};

TEST_F(EchoLine, RequestComesBackBeforeTheAnswer) {
  // Address, function 3 (read holding registers), start register 101 and a count of 7, the last
  // two with the high byte first.
  Sim::Frame request{kNpxSensor.address, 3, 0, 101, 0, 7};
  const Sim::Frame back = exchange(request, 500);
  Sim::appendCrc(request);
  // The request is 6 bytes plus 2 of checksum. The answer adds address, function, byte count and
  // checksum, 5 bytes, to 14 of data: 8 + 19 = 27.
  ASSERT_EQ(back.size(), request.size() + 5 + 14);
  EXPECT_TRUE(std::equal(request.begin(), request.end(), back.begin()));
  // Skips the 8 echoed bytes, so the checksum is tested on the answer alone.
  EXPECT_TRUE(Sim::hasValidCrc(Sim::Frame(back.begin() + 8, back.end())));
}

TEST_F(EchoLine, UnansweredRequestStillComesBack) {
  Sim::Frame request{kNobody, 3, 0, 101, 0, 7};
  const Sim::Frame back = exchange(request, 100);
  Sim::appendCrc(request);
  // Equality also rules out extra bytes: the 8 of the request come back and nothing follows them.
  EXPECT_EQ(back, request);
}

}  // namespace
