// Real scans from the window: the search, matching and detection of the core against the virtual
// sensor on a pseudo-terminal, with the port typed into the drop-down.

#include <gtest/gtest.h>

#include <unistd.h>
#include <QLineEdit>
#include <QTest>
#include <filesystem>

#include "GuiTestSupport.h"
#include "app/SensorWindow.h"
#include "discovery/SupportFunctions.h"
#include "sim/NetListen.h"
#include "sim/VirtualSensor.h"

namespace {

using namespace GuiTest;
using namespace std::chrono_literals;
using ClassDefinition::Sensor;
namespace fs = std::filesystem;

// The same description goes into the working folder and into the virtual sensor, so the search can
// match what the sensor answers with.
constexpr const char* kRta203 = "Engine.RTA05_V2.03.00.xml";

// A working directory holding the device description, as a technician's folder would.
class DDFolder {
 public:
  // The process id keeps test programs running at the same time apart; a copy left under a reused
  // id is overwritten.
  DDFolder() : folder_(fs::temp_directory_path() / ("kvs-gui-" + std::to_string(::getpid()))) {
    fs::create_directories(folder_);
    fs::copy_file(fs::path(KVS_FIXTURES_DIR) / kRta203, folder_ / kRta203,
                  fs::copy_options::overwrite_existing);
    previous_ = fs::current_path();
    fs::current_path(folder_);
  }
  ~DDFolder() {
    // The folder is left before it is removed, and the error code keeps a failed removal from
    // throwing out of the destructor.
    fs::current_path(previous_);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

 private:
  fs::path folder_;
  fs::path previous_;
};

// A test starts a sensor if it needs one, calls build, then typePortAndStart, and runs loop passes
// until finished() holds. The scan writes into Device_, which the tests compare with the texts in
// the window.
class RealScan : public ::testing::Test {
 protected:
  std::unique_ptr<Sim::VirtualSensor> sensorAt(int baudrate, char parity, int address) {
    Sim::Config config;
    config.address = address;
    config.baudrate = baudrate;
    config.parity = parity;
    config.byteorder = 2;
    config.ddFile = (fs::path(KVS_FIXTURES_DIR) / kRta203).string();
    auto sensor = std::make_unique<Sim::VirtualSensor>(config);
    sensor->start();
    return sensor;
  }

  // Ports and browser are replaced whatever the caller passes, while its search is kept. The list
  // offers only /dev/ttyA, so a sensor's pseudo-terminal has to be typed.
  void build(GUI::Services services) {
    services.ports = [] { return std::vector<std::string>{"/dev/ttyA"}; };
    services.openUrl = [](const std::string&, GUI::View&) {};
    window_ = GUI::SetLayout({"/dev/ttyA"});
    loop_ = std::make_unique<GUI::MainLoop>(
        *window_, Device_, std::vector<std::string>{"/dev/ttyA"}, std::move(services));
  }

  // The field is cleared first because key clicks add to its text. One pass must be enough to take
  // up the click and have the scan running.
  void typePortAndStart(const std::string& port) {
    QLineEdit* edit = combo(*window_)->lineEdit();
    edit->clear();
    QTest::keyClicks(edit, QString::fromStdString(port));
    click(*window_, "StartScan");
    ASSERT_TRUE(loop_->pass());
    ASSERT_TRUE(loop_->ScanInProgress());
  }

  bool finished() const { return text(*window_, "ProgressInfo") == "Finished"; }

  // Members are destroyed in reverse order: the loop goes before the window and Device_ it was
  // given, and the working directory is restored last.
  DDFolder folder_;
  Sensor Device_{"not yet defined", "not yet definded", 247};
  std::unique_ptr<GUI::Window> window_;
  std::unique_ptr<GUI::MainLoop> loop_;
};

TEST_F(RealScan, FindsTheSensorOnATypedPort) {
  auto sensor = sensorAt(19200, 'E', 3);
  build(GUI::defaultServices());
  typePortAndStart(sensor->devicePath());
  ASSERT_TRUE(passUntil(
      *loop_, [&] { return finished(); }, 60s));

  EXPECT_EQ(text(*window_, "TxtDevice"), "Found Device: " + Device_.Device.get());
  // The device text is compared with Device_ itself, so it would also match if the identity had
  // stayed "unknown".
  EXPECT_NE(Device_.Device.get(), "unknown");
  EXPECT_EQ(text(*window_, "TxtComport"), "Comport: " + sensor->devicePath());
  EXPECT_EQ(text(*window_, "TxtBaudrate"), "Baudrate: 19200");
  EXPECT_EQ(text(*window_, "TxtAddress"), "Address: 3");
  EXPECT_EQ(text(*window_, "TxtParity"), "Parity: Even");
  EXPECT_EQ(text(*window_, "TxtByteOrder"), "ByteOrder: 2301");
  EXPECT_EQ(text(*window_, "TxtStopBits"), "StopBits: 1");
  EXPECT_EQ(text(*window_, "SpaceHolder4"), Device_.Exceptionmessage.get());
  // Address 3 is met on the third attempt, at the first baud rate and parity tried. The total is
  // 24 combinations times 247 addresses, 5928, and the bar goes to its end although the search
  // stopped early.
  EXPECT_EQ(text(*window_, "CheckedAddress"), "3 / 5928 Addresses checked");
  EXPECT_EQ(bar(*window_)->value(), 5928);
}

// A line on the network typed into the port box goes through the same link: here the sensor's
// line behind an RFC 2217 server on loopback.
TEST_F(RealScan, FindsTheSensorBehindATypedRfc2217Url) {
  auto sensor = sensorAt(19200, 'E', 3);
  int port = 0;
  Sim::NetListener server(Sim::ListenConfig{Sim::listenEndpoint("rfc2217://127.0.0.1:0", port),
                                            port, sensor->devicePath(), 9600, 'N', 1,
                                            std::chrono::milliseconds(100), -1, false});
  const std::string url = "rfc2217://127.0.0.1:" + std::to_string(server.port());
  build(GUI::defaultServices());
  typePortAndStart(url);
  ASSERT_TRUE(passUntil(
      *loop_, [&] { return finished(); }, 60s));
  EXPECT_NE(Device_.Device.get(), "unknown");
  EXPECT_EQ(text(*window_, "TxtComport"), "Comport: " + url);
  EXPECT_EQ(text(*window_, "TxtBaudrate"), "Baudrate: 19200");
  EXPECT_EQ(text(*window_, "TxtAddress"), "Address: 3");
  EXPECT_EQ(text(*window_, "TxtParity"), "Parity: Even");
}

// After the scan, "Open sensor…" (Ctrl+O, or the result area's context menu) opens the sensor
// window on the found settings; before a result it opens none.
TEST_F(RealScan, TheFoundSensorOpensInTheSensorWindow) {
  auto sensor = sensorAt(19200, 'E', 3);
  build(GUI::defaultServices());
  QTest::keyClick(window_.get(), Qt::Key_O, Qt::ControlModifier);
  ASSERT_TRUE(loop_->pass());
  EXPECT_TRUE(loop_->sensorWindows().empty());

  typePortAndStart(sensor->devicePath());
  ASSERT_TRUE(passUntil(
      *loop_, [&] { return finished(); }, 60s));
  const std::string shown = resultText(*window_);
  QTest::keyClick(window_.get(), Qt::Key_O, Qt::ControlModifier);
  ASSERT_TRUE(passUntil(*loop_, [&] { return !loop_->sensorWindows().empty(); }, 5s));
  GUI::SensorWindow& opened = *loop_->sensorWindows().front();
  EXPECT_EQ(opened.target().link.comport, sensor->devicePath());
  EXPECT_EQ(opened.target().link.MBadress, 3);
  EXPECT_EQ(opened.target().link.byteorder, Modbus::ByteOrderValue{2});
  ASSERT_TRUE(passUntil(*loop_, [&] { return opened.lineOpen() && opened.trend().points(0).size() >= 2; }, 30s));
  // Beside it the main window shows its result as it did.
  EXPECT_EQ(resultText(*window_), shown);

  // A second "Open sensor…" brings the same window forward; closing it releases the line.
  QTest::keyClick(window_.get(), Qt::Key_O, Qt::ControlModifier);
  ASSERT_TRUE(loop_->pass());
  EXPECT_EQ(loop_->sensorWindows().size(), 1u);
  opened.close();
  ASSERT_TRUE(loop_->pass());
  EXPECT_TRUE(loop_->sensorWindows().empty());
}

TEST_F(RealScan, NotConnectedEndsInTheNoAnswerState) {
  build(GUI::defaultServices());
  typePortAndStart("Not Connected");
  ASSERT_TRUE(passUntil(
      *loop_, [&] { return finished(); }, 90s));
  EXPECT_EQ(text(*window_, "TxtDevice"), "Error - the device was not found");
  EXPECT_EQ(text(*window_, "CheckedAddress"), "5928 / 5928 Addresses checked");
  EXPECT_EQ(bar(*window_)->value(), 5928);
  // The search ran out by itself; no stop was requested.
  EXPECT_EQ(Device_.StopSearch, 0);
}

// The last combination of the full search (1200 baud, odd, address 247): the search is narrowed
// to it and numbers its attempt as the full search does, so Counter reads 5928 with a result.
// Its one attempt is the only chance the sensor has: with the 300 ms of 1200 baud, a loaded
// machine that lets the virtual sensor answer later than that (and later than the listen before
// the search ends) ends the search exhausted. The time-out is not what is tested here, so the
// attempt is given one that no load reaches.
TEST_F(RealScan, ASensorOnTheLastCombinationIsShownNotReportedMissing) {
  auto sensor = sensorAt(1200, 'O', 247);
  GUI::Services services = GUI::defaultServices();
  services.search = [](Sensor& Device) {
    SupportFunctions::SearchPlan plan = SupportFunctions::SearchPlan{}
                                            .onlyBaudrates({1200})
                                            .onlyParities({"O"})
                                            .onlyAddresses(247, 247)
                                            .withTimeout(2.0);
    plan.onAttempt = [&Device](int number, int, const std::string&, int) {
      Device.Counter = number;
    };
    return SupportFunctions::findMBSettings(Device, plan);
  };
  build(std::move(services));
  typePortAndStart(sensor->devicePath());
  ASSERT_TRUE(passUntil(
      *loop_, [&] { return finished(); }, 60s));
  for (int pass = 0; pass < 3; ++pass) ASSERT_TRUE(loop_->pass());
  EXPECT_EQ(Device_.Counter, 5928);
  EXPECT_EQ(text(*window_, "TxtDevice"), "Found Device: " + Device_.Device.get());
  EXPECT_EQ(text(*window_, "TxtBaudrate"), "Baudrate: 1200");
  EXPECT_EQ(text(*window_, "TxtParity"), "Parity: Odd");
  EXPECT_EQ(text(*window_, "TxtAddress"), "Address: 247");
}

}  // namespace
