// The virtual sensor as the scanner meets it: through the real link, or raw bytes on its pty.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <filesystem>

#include "SensorOnPty.h"
#include "dd/XMLReadDD.h"
#include "link/WordOrder.h"
#include "sim/RtuFrame.h"
#include "tests/support/InlineFile.h"
#include "tests/support/SmallDocuments.h"

namespace {

using LinkTest::failureKind;
using LinkTest::SensorTest;
using Kind = Modbus::LinkError::Kind;

// Where an answer is expected it gets time even on a busy machine; LinkTest::kTimeout is for
// where none is.
constexpr double kAnswered = 1.0;

// Stop bits go out as 1 and the byte order comes from the argument, not from config.byteorder: a
// caller that wants the sensor's own order has to pass it, and one that tries a wrong order can.
void answering(const Sim::VirtualSensor& sensor, const Sim::Config& config, int byteorder = 0) {
  Modbus::Config(sensor.devicePath(), config.address, config.baudrate,
                 std::string(1, config.parity), 1, byteorder, kAnswered);
}

void unanswered(const Sim::VirtualSensor& sensor, const Sim::Config& config) {
  Modbus::Config(sensor.devicePath(), config.address, config.baudrate,
                 std::string(1, config.parity), 1, 0, LinkTest::kTimeout);
}

// 14 characters are 7 registers. The link hands them over as they arrive, whatever byte order it
// is set to, so a sensor in order 1 or 2 yields swapped pairs here.
std::string identity() {
  return std::get<std::string>(Modbus::Read("string", 101, 14));
}

// "ABCD" becomes "BADC"; an odd last character stays put. Applying it twice gives the text back.
std::string swappedPairs(std::string text) {
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) std::swap(text[i], text[i + 1]);
  return text;
}

class Sensor : public SensorTest {
 protected:
  void start(Sim::Config config) {
    startSensor(std::move(config));
    answering(*sensor_, config_);
  }
};

// The link stays at order 0 throughout, so the swap seen is the sensor's own: each register
// carries its two characters reversed.
TEST_F(Sensor, IdentityTextSwappedInByteOrdersOneAndTwo) {
  for (int order = 0; order < 4; ++order) {
    auto config = LinkTest::sensorConfig();
    config.identity = "ABCDEFGHIJKLMN";
    config.byteorder = order;
    start(config);
    const bool swaps = order == 1 || order == 2;
    EXPECT_EQ(identity(), swaps ? "BADCFEHGJILKNM" : "ABCDEFGHIJKLMN") << order;
    // The next start() replaces sensor_, so the link has to let go of the old pty first; TearDown
    // comes only after the last round.
    Modbus::disconnectInstrument();
  }
}

TEST_F(Sensor, DefaultIdentityIsAnNpxText) {
  start(LinkTest::sensorConfig());
  const auto text = identity();
  EXPECT_EQ(text.size(), 14U);
  EXPECT_NE(text.find('V'), std::string::npos);
}

TEST_F(Sensor, AnswersOnlyOnItsOwnParity) {
  start(LinkTest::sensorConfig(3, 115200, 'N'));
  EXPECT_NO_THROW(identity());
  for (const char* other : {"E", "O"}) {
    Modbus::Config(sensor_->devicePath(), 3, 115200, other, 1, 0, LinkTest::kNoAnswerTimeout);
    EXPECT_EQ(failureKind([] { identity(); }), Kind::Timeout) << other;
  }
  // A request on the wrong parity is logged, though unanswered. Entry 1 is the try with E:
  // function 3 from register 101, and 14 characters at two per register make a count of 7.
  const auto seen = sensor_->requests();
  ASSERT_EQ(seen.size(), 3U);
  EXPECT_TRUE(seen[0].answered);
  EXPECT_FALSE(seen[1].answered);
  EXPECT_EQ(seen[1].slave, 3);
  EXPECT_EQ(seen[1].function, 3);
  EXPECT_EQ(seen[1].address, 101);
  EXPECT_EQ(seen[1].count, 7);
}

// With vanishAfter at 2 the sensor answers two requests and then stays silent, even to a link
// configured afresh. It keeps logging, so four reads leave four entries.
TEST_F(Sensor, VanishesForGoodAfterItsRequests) {
  auto config = LinkTest::sensorConfig();
  config.vanishAfter = 2;
  start(config);
  EXPECT_NO_THROW(identity());
  EXPECT_NO_THROW(identity());
  unanswered(*sensor_, config_);
  EXPECT_EQ(failureKind([] { identity(); }), Kind::Timeout);
  EXPECT_EQ(failureKind([] { identity(); }), Kind::Timeout);
  const auto seen = sensor_->requests();
  ASSERT_EQ(seen.size(), 4U);
  EXPECT_FALSE(seen[2].answered);
  EXPECT_FALSE(seen[3].answered);
}

TEST_F(Sensor, DelayedAnswerMissesAShortTimeOut) {
  auto config = LinkTest::sensorConfig();
  // 150 ms lies between the two timeouts, 50 ms and 2 s, so the same delay fails the first read
  // and passes the second.
  config.answerDelay = std::chrono::milliseconds(150);
  startSensor(config);
  Modbus::Config(sensor_->devicePath(), 7, 19200, "E", 1, 0, LinkTest::kNoAnswerTimeout);
  EXPECT_EQ(failureKind([] { identity(); }), Kind::Timeout);
  Modbus::Config(sensor_->devicePath(), 7, 19200, "E", 1, 0, 2.0);
  EXPECT_NO_THROW(identity());
}

TEST_F(Sensor, LineTimingStillAnswers) {
  auto config = LinkTest::sensorConfig(7, 9600, 'O');
  // The request is 8 bytes and the answer 19 (14 of text, 5 of frame). At 11 bits each, 27 bytes
  // at 9600 baud take about 31 ms, well within the 1 s timeout.
  config.lineTiming = true;
  startSensor(config);
  Modbus::Config(sensor_->devicePath(), 7, 9600, "O", 1, 0, 1.0);
  EXPECT_NO_THROW(identity());
}

TEST_F(Sensor, LinkNamesThePtyWhileServing) {
  const auto link =
      std::filesystem::temp_directory_path() / ("kvs-sim-link-" + std::to_string(::getpid()));
  auto config = LinkTest::sensorConfig();
  config.linkPath = link.string();
  start(config);
  ASSERT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::read_symlink(link), sensor_->devicePath());
  Modbus::Config(link.string(), 7, 19200, "E", 1, 0, kAnswered);
  EXPECT_NO_THROW(identity());
  Modbus::disconnectInstrument();
  sensor_->stop();
  // symlink_status looks at the link itself. Plain exists(link) would follow it, and a link left
  // pointing to a closed pty would pass as removed.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

// Two sensors must not take one link from each other; a link left by a sensor that is gone is
// taken over.
TEST_F(Sensor, LinkOfARunningSensorIsNotTaken) {
  const auto link =
      std::filesystem::temp_directory_path() / ("kvs-sim-shared-" + std::to_string(::getpid()));
  auto config = LinkTest::sensorConfig();
  config.linkPath = link.string();
  startSensor(config);

  Sim::VirtualSensor second(config);
  try {
    second.start();
    FAIL() << "the second sensor took the link";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("still running"), std::string::npos) << error.what();
  }
  EXPECT_EQ(std::filesystem::read_symlink(link), sensor_->devicePath());
  second.stop();
  EXPECT_EQ(std::filesystem::read_symlink(link), sensor_->devicePath()) << "not removed by it";

  sensor_->stop();
  // create_symlink throws if the path exists, so this also needs the first sensor's stop() to have
  // removed its link.
  std::filesystem::create_symlink("/dev/pts/999999", link);  // a sensor that died
  second.start();
  EXPECT_EQ(std::filesystem::read_symlink(link), second.devicePath());
  second.stop();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST(SensorConfig, RefusesSettingsNoSensorHas) {
  auto config = LinkTest::sensorConfig();
  config.address = 0;
  EXPECT_THROW(Sim::VirtualSensor{config}, std::invalid_argument);
  // Built anew, or address 0 from the case above would cause the throw by itself.
  config = LinkTest::sensorConfig(7, 12345);
  EXPECT_THROW(Sim::VirtualSensor{config}, std::invalid_argument);
  config = LinkTest::sensorConfig(7, 19200, 'M');
  EXPECT_THROW(Sim::VirtualSensor{config}, std::invalid_argument);
}

TEST(WireTime, BitsOfACharacterFollowTheFraming) {
  struct Case {
    char parity;
    int stopbits;
    double bits;
  };
  // A character is one start bit, 8 data bits, a parity bit unless parity is N, and the stop bits:
  // E with 1 gives 11, so 8 characters at 9600 baud take 88/9600 s, about 9.2 ms.
  for (const Case c : {Case{'E', 1, 11}, Case{'N', 1, 10}, Case{'N', 2, 11}, Case{'O', 2, 12}}) {
    EXPECT_DOUBLE_EQ(Sim::wireSeconds(8, 9600, c.parity, c.stopbits), 8 * c.bits / 9600)
        << c.parity << c.stopbits;
  }
}

// Raw frames, for what the master library cannot send.
class RawLine : public ::testing::Test {
 protected:
  void SetUp() override {
    sensor_ = std::make_unique<Sim::VirtualSensor>(LinkTest::sensorConfig(7, 19200, 'E'));
    sensor_->start();
    fd_ = ::open(sensor_->devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_NE(fd_, -1);
    termios line{};
    ::tcgetattr(fd_, &line);
    ::cfmakeraw(&line);
    ::cfsetspeed(&line, B19200);
    // cfmakeraw clears PARENB, so parity must be set after it; without it the line would not match
    // the sensor's E and requests would go unanswered.
    line.c_cflag |= PARENB;
    line.c_iflag |= INPCK;
    ::tcsetattr(fd_, TCSANOW, &line);
  }
  void TearDown() override {
    if (fd_ != -1) ::close(fd_);
  }
  // Sends one frame and gathers the answer until 5 bytes are there or the line is silent for 300
  // ms; no answer gives an empty frame. Pass withCrc = false when the request already ends in its
  // own checksum bytes.
  Sim::Frame exchange(Sim::Frame request, bool withCrc = true) {
    if (withCrc) Sim::appendCrc(request);
    EXPECT_EQ(::write(fd_, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    Sim::Frame answer;
    pollfd ready{fd_, POLLIN, 0};
    while (::poll(&ready, 1, 300) == 1) {
      std::array<std::uint8_t, 256> chunk{};
      const ssize_t n = ::read(fd_, chunk.data(), chunk.size());
      if (n <= 0) break;
      answer.insert(answer.end(), chunk.begin(), chunk.begin() + n);
      // 5 bytes are a whole exception answer: address, function, code and two of checksum. A
      // longer answer may come back cut short.
      if (answer.size() >= 5) break;
    }
    return answer;
  }

  std::unique_ptr<Sim::VirtualSensor> sensor_;
  int fd_ = -1;
};

TEST_F(RawLine, UnknownFunctionGetsExceptionOne) {
  const auto answer = exchange({7, 0x2B, 0x0E, 0x01, 0x00});
  ASSERT_EQ(answer.size(), 5U);
  // An exception echoes the function with the top bit set: 0x2B | 0x80 is 0xAB. Code 1 means the
  // function is not supported.
  EXPECT_EQ(answer[1], 0xAB);
  EXPECT_EQ(answer[2], 1);
  EXPECT_TRUE(Sim::hasValidCrc(answer));
}

TEST_F(RawLine, RequestWithWrongChecksumIsIgnored) {
  // 0x12 0x34 sit where the checksum belongs and exchange() adds none. Unlike a request on the
  // wrong parity, this one does not even reach the log.
  const auto answer = exchange({7, 3, 0, 101, 0, 7, 0x12, 0x34}, false);
  EXPECT_TRUE(answer.empty());
  EXPECT_TRUE(sensor_->requests().empty());
}

TEST_F(RawLine, TooManyRegistersGetExceptionThree) {
  // 126 is one register more than Modbus allows in a single read.
  const auto answer = exchange({7, 3, 0, 0, 0, 126});
  ASSERT_EQ(answer.size(), 5U);
  EXPECT_EQ(answer[1], 0x83);
  EXPECT_EQ(answer[2], 3);
}

// Another program configured the line for even parity exactly as the master does, asked once
// and quit without restoring the line. Opening with the same settings must still work.
TEST(Reopen, AfterAnotherProgramLeftTheSameEvenSettings) {
  auto config = LinkTest::sensorConfig(7, 19200, 'E');
  Sim::VirtualSensor sensor(config);
  sensor.start();
  const int fd = ::open(sensor.devicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_NE(fd, -1);
  termios line{};
  ::cfsetispeed(&line, B19200);
  ::cfsetospeed(&line, B19200);
  line.c_cflag |= CREAD | CLOCAL | CS8 | PARENB;
  line.c_iflag = INPCK;
  ASSERT_EQ(::tcsetattr(fd, TCSANOW, &line), 0);
  Sim::Frame request{7, 3, 0, 101, 0, 7};
  Sim::appendCrc(request);
  ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  pollfd ready{fd, POLLIN, 0};
  // Waits for the answer without reading it: this proves the settings worked before the line is
  // closed and left as it is.
  EXPECT_EQ(::poll(&ready, 1, 1000), 1);
  ::close(fd);

  answering(sensor, config);
  EXPECT_NO_THROW(identity());
  // No fixture tears this down, and the local sensor is about to go, so the link is released here.
  Modbus::disconnectInstrument();
}

// ---- whole sensors from the device descriptions --------------------------------------------

struct Description {
  const char* file;
  const char* float0;
  // True expects a D and no V in the identity and one code for parity and stop bits together;
  // false expects a V and a stop bit parameter of its own.
  bool rta;
};

const Description kDescriptions[] = {
    {"Engine.RTA05_V2.03.00.xml", "MB_NATT_FLOAT0", true},
    {"Engine.RTA05_V2.01.00.xml", "Float0", true},
    {"Engine.NPX-K4_V15.00.00.xml", "Float0", false},
};

std::string fixture(const char* file) {
  return std::string(KVS_FIXTURES_DIR) + "/" + file;
}

// Makes `file` the current description as a side effect. A missing parameter or attribute throws
// from value(), a text that is no number from stod, and either fails the test.
double number(const std::string& file, const std::string& id, const char* child, const char* attr) {
  XMLReadDD::setDDlocation(file);
  return std::stod(XMLReadDD::getParameterAttributeZandel(id, child, attr).value());
}

long address(const std::string& file, const std::string& id) {
  return static_cast<long>(number(file, id, "ModbusOptions", "Address"));
}

// Each test runs for 3 descriptions in 4 byte orders, 12 times. SetUp leaves the link at order 0,
// so the tests call answering() with the order they want.
class WholeSensor : public SensorTest,
                    public ::testing::WithParamInterface<std::tuple<Description, int>> {
 protected:
  void SetUp() override {
    const auto& [description, order] = GetParam();
    file_ = fixture(description.file);
    auto config = LinkTest::sensorConfig(12, 38400, 'E');
    config.ddFile = file_;
    config.byteorder = order;
    config.stopbits = 2;
    config.parity = 'N';
    startSensor(config);
  }
  std::string file_;
};

TEST_P(WholeSensor, Float0IsInRangeOnlyInTheSensorsOwnOrder) {
  const auto& [description, order] = GetParam();
  const double low = number(file_, description.float0, "Properties", "Min");
  const double high = number(file_, description.float0, "Properties", "Max");
  const long at = address(file_, description.float0);
  for (int tried = 0; tried < 4; ++tried) {
    answering(*sensor_, config_, tried);
    const double value = std::get<double>(Modbus::Read("float", at, 0));
    // Demands both sides: in range in the sensor's order and out of range in the other three. A
    // NaN from misread bytes fails both comparisons and counts as out of range.
    EXPECT_EQ(value >= low && value <= high, tried == order) << tried << ": " << value;
  }
}

TEST_P(WholeSensor, IdentityNamesTheFamily) {
  const auto& [description, order] = GetParam();
  answering(*sensor_, config_, order);
  std::string text = identity();
  // The link does not undo the swap in text, even when set to the sensor's order. Putting the
  // pairs back makes a failure print readable text; the letter searches do not depend on it.
  if (order == 1 || order == 2) text = swappedPairs(text);
  EXPECT_EQ(text.size(), 14U);
  if (description.rta) {
    EXPECT_NE(text.find('D'), std::string::npos) << text;
    EXPECT_EQ(text.find('V'), std::string::npos) << text;
  } else {
    EXPECT_NE(text.find('V'), std::string::npos) << text;
  }
}

TEST_P(WholeSensor, FramingParameterTellsNoneAndTwoStopBits) {
  const auto& [description, order] = GetParam();
  answering(*sensor_, config_, order);
  const std::string id =
      description.rta ? (std::string(description.float0) == "Float0" ? "Parity" : "MB_CFG_PARITY")
                      : "Stop Bits";
  const auto raw = std::get<std::int64_t>(Modbus::Read("uint16", address(file_, id), 0));
  // In orders 1 and 2 a single register arrives with its bytes swapped: code 1 reads as 0x0100,
  // and shifting right by 8 gives 1 again.
  const auto value = (order == 1 || order == 2) ? raw >> 8 : raw;
  EXPECT_EQ(value, description.rta ? 0 : 1);  // N/2 is code 0; two stop bits is 1
}

INSTANTIATE_TEST_SUITE_P(Descriptions, WholeSensor,
                         ::testing::Combine(::testing::ValuesIn(kDescriptions),
                                            ::testing::Values(0, 1, 2, 3)));

class RtaSensor : public SensorTest {
 protected:
  // `ignored` holds ids of parameters whose writes the sensor is to drop. Sensor and link both use
  // order 3, where register bytes are not swapped, so tests compare uint16 values as read.
  void startRta(char parity, int stopbits, std::set<std::string> ignored = {}) {
    file_ = fixture("Engine.RTA05_V2.03.00.xml");
    auto config = LinkTest::sensorConfig(5, 19200, parity);
    config.ddFile = file_;
    config.stopbits = stopbits;
    config.byteorder = 3;
    config.ignoreWritesTo = std::move(ignored);
    startSensor(config);
    answering(*sensor_, config_, 3);
  }
  std::string file_;
};

TEST_F(RtaSensor, CombinedParityCodes) {
  struct Case {
    char parity;
    int stopbits;
    std::int64_t code;
  };
  // Parity and stop bits share one code: N with 2 is 0, while N with 1 is 3. Comparing whole
  // RegisterValues also fails if the answer holds another type than int64.
  for (const Case c :
       {Case{'N', 2, 0}, Case{'E', 1, 1}, Case{'O', 1, 2}, Case{'N', 1, 3}, Case{'E', 2, 4}}) {
    startRta(c.parity, c.stopbits);
    EXPECT_EQ(Modbus::Read("uint16", address(file_, "MB_CFG_PARITY"), 0),
              Modbus::RegisterValue{c.code})
        << c.parity << c.stopbits;
    Modbus::disconnectInstrument();
  }
}

TEST_F(RtaSensor, WritesAreKeptUnlessIgnored) {
  startRta('E', 1, {"MB_CFG_PARITY"});
  const long parity = address(file_, "MB_CFG_PARITY");
  const long serial = address(file_, "MB_INFO_SERIALNUMBER");
  Modbus::Write("string", serial, 16, std::string("SN-0042"));
  EXPECT_EQ(std::get<std::string>(Modbus::Read("string", serial, 16)), "SN-0042         ");
  // 3 is the code for N with 1 stop bit. The write raises no error, yet the read still gives 1,
  // the code of the E/1 the sensor started with.
  Modbus::Write("uint16", parity, 0, std::int64_t{3});
  EXPECT_EQ(Modbus::Read("uint16", parity, 0), Modbus::RegisterValue{std::int64_t{1}});
}

TEST_F(RtaSensor, AccessCodeIsRecorded) {
  startRta('E', 1);
  EXPECT_EQ(sensor_->lastAccessCode(), std::nullopt);
  // 12345678 is 0x00BC614E, so its two registers differ and a mix-up of their order would change
  // the recorded code.
  Modbus::Write("uint32", address(file_, "MB_CFG_ENTERACCESSCODE"), 0, std::int64_t{12345678});
  EXPECT_EQ(sensor_->lastAccessCode(), 12345678);
}

// ---- the values a sensor built from a description serves -----------------------------------

class DescribedValues : public SensorTest {
 protected:
  void startFrom(const std::string& file, int order) {
    auto config = LinkTest::sensorConfig(9, 19200, 'E');
    config.ddFile = file;
    config.byteorder = order;
    startSensor(config);
    answering(*sensor_, config_, order);
  }
};

TEST_F(DescribedValues, EveryNumberLiesWithinItsLimits) {
  for (const auto& description : kDescriptions) {
    const std::string file = fixture(description.file);
    startFrom(file, 2);
    XMLReadDD::setDDlocation(file);
    const auto types = XMLReadDD::getAllTypes();
    const auto addresses = XMLReadDD::getAllMBaddresses();
    const auto minima = XMLReadDD::getAllMin();
    const auto maxima = XMLReadDD::getAllMax();
    const auto names = XMLReadDD::getAllZandelname();
    int checked = 0;
    for (std::size_t i = 0; i < types.size(); ++i) {
      const std::string type = types[i].value_or("");
      // Only 32-bit numbers with both limits count. A uint16 would come back byte-swapped in order
      // 2 and be judged wrongly against its limits.
      if ((type != "float" && type != "int32" && type != "uint32") || !minima[i] || !maxima[i])
        continue;
      const auto read = Modbus::Read(type, std::stol(*addresses[i]), 0);
      const double value = type == "float" ? std::get<double>(read)
                                           : static_cast<double>(std::get<std::int64_t>(read));
      EXPECT_GE(value, std::stod(*minima[i])) << description.file << " " << *names[i];
      EXPECT_LE(value, std::stod(*maxima[i])) << description.file << " " << *names[i];
      ++checked;
    }
    // Without this, a description that yields few or no numbers would pass with nothing compared.
    EXPECT_GT(checked, 50) << description.file;
    Modbus::disconnectInstrument();
  }
}

TEST_F(DescribedValues, MeasuredValuesLookLikeAReadingFromTheField) {
  struct Case {
    const char* file;
    const char* identifier;
    float value;
  };
  for (const Case c : {Case{"Engine.NPX-K4_V15.00.00.xml", "Density", 998.2F},
                       Case{"Engine.NPX-K4_V15.00.00.xml", "Temperature", 21.5F},
                       Case{"Engine.RTA05_V2.03.00.xml", "MB_PROC_DENSITY", 998.2F},
                       Case{"Engine.RTA05_V2.03.00.xml", "MB_PROC_TEMPERATURE", 21.5F}}) {
    const std::string file = fixture(c.file);
    startFrom(file, 1);
    // Exact comparison works because both sides widen the same float: 998.2F is 998.20001220703125
    // as a double, which a literal 998.2 would not equal.
    EXPECT_EQ(std::get<double>(Modbus::Read("float", address(file, c.identifier), 0)),
              static_cast<double>(c.value))
        << c.identifier;
    Modbus::disconnectInstrument();
  }
}

// A sensor started while the scanner reads parameters on another thread must not switch the
// scanner's current description file under it.
TEST(DescribedSensor, LeavesTheCurrentDescriptionFileAlone) {
  const std::string scanners = fixture("Engine.RTA05_V2.03.00.xml");
  XMLReadDD::setDDlocation(scanners);
  auto config = LinkTest::sensorConfig();
  config.ddFile = fixture("Engine.NPX-K4_V15.00.00.xml");
  // Constructing is enough: the description is read in the constructor, as the next test shows, so
  // start() is not called.
  Sim::VirtualSensor sensor(config);
  EXPECT_EQ(XMLReadDD::currentDDlocation(), scanners);
}

TEST(DescribedSensor, UnreadableDescriptionNamesTheFile) {
  auto config = LinkTest::sensorConfig();
  const testsupport::InlineFile description(testsupport::kNotWellFormedXml, "not-well-formed.xml");
  config.ddFile = description.path();
  try {
    Sim::VirtualSensor sensor(config);
    FAIL() << "a broken description was accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(description.path()), std::string::npos)
        << error.what();
  }
}

}  // namespace
