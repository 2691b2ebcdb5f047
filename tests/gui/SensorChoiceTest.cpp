// A sensor file of several sensors opened from the main window: the list naming each, chosen by
// keyboard, and the chosen one opened against the virtual sensor on a pseudo-terminal.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/GUI.h"
#include "app/MainLoop.h"
#include "app/SensorChoice.h"
#include "app/SensorWindow.h"
#include "session/SensorFile.h"
#include "sim/VirtualSensor.h"

namespace {

namespace fs = std::filesystem;

// Drives the choice of one sensor from a file of several, both through the main window and by
// calling GUI::openSensorFile directly. entry builds records that share their link settings, so
// port, address and serial number tell them apart, and SeveralSensors writes such records to a
// file in its temporary folder. A modal window keeps the call that opened it from returning, so an
// OnModal has to exist before that call; its timer then fires inside the dialog's own event loop
// and presses the keys there.
Work::FoundSensor entry(const std::string& port, int address, const std::string& serial) {
  Work::FoundSensor s;
  s.port = port;
  s.address = address;
  s.baudrate = 19200;
  s.parity = "E";
  s.stopbits = 1;
  s.byteorder = 2;
  s.timeoutMs = 300;
  s.byteOrderConfirmed = true;
  s.dd = (fs::path(KVS_FIXTURES_DIR) / "Engine.RTA05_V2.03.00.xml").string();
  // The three spaces at the end are part of the input: the line expected for COM12 below has none
  // before its comma, so sensorEntryLine has to trim them.
  s.identity = "RTA05 V2.03   ";
  s.family = "RTA05";
  s.serialNumber = serial;
  s.found = "2027-01-05T03:10:00Z";
  s.tool = "kvs-scan 0.1.0";
  return s;
}

// Acts once on a modal window that a call is about to show (a dialog's exec() runs its own loop),
// as soon as it is up and has the keyboard focus (on a busy machine the focus follows a moment
// after it is shown): `act` gets each one shown until it says it took it.
class OnModal {
 public:
  // Looks for a modal window every 50 ms. The lambda holds this and its connection ends with
  // timer_, so the OnModal has to live until the awaited window has been dealt with.
  explicit OnModal(std::function<bool(QWidget&)> act) : act_(std::move(act)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || !modal->isVisible() || modal == last_) return;
      QWidget* focus = QApplication::focusWidget();
      // The focus may be on the window itself or on something inside it; isAncestorOf is false for
      // the window itself, hence the separate comparison. Keys are sent to focusWidget(), so
      // acting earlier could give them to a widget behind the dialog.
      if (!focus || (focus != modal && !modal->isAncestorOf(focus))) return;
      // Noted before act_ runs: should act_ let events through, a tick arriving meanwhile finds
      // the same window and returns. A window that act_ declines stays noted too, so it is not
      // offered again on the next tick.
      last_ = modal;
      if (!act_(*modal)) return;
      timer_.stop();
      acted_ = true;
    });
    timer_.start(50);
  }
  bool acted() const { return acted_; }

 private:
  std::function<bool(QWidget&)> act_;
  QWidget* last_ = nullptr;
  QTimer timer_;
  bool acted_ = false;
};

QStringList lines(const QListWidget& list) {
  QStringList out;
  for (int row = 0; row < list.count(); ++row) out << list.item(row)->text();
  return out;
}

TEST(SensorChoice, EachEntryIsNamedByPortAddressIdentityAndSerialNumber) {
  // An entry with nothing filled in: each missing field gets its own words in the line, so the
  // reader sees a gap and not two commas in a row.
  Work::FoundSensor bare;
  // Control characters must come out as visible escapes: the byte 0x1b as the four characters
  // \x1b, the line break as \n. The entry then stays on one line of the list.
  Work::FoundSensor hostile = entry("COM\x1b[2J12", 5, "SN\n1");
  hostile.identity = "RTA\x07";
  const struct {
    Work::FoundSensor sensor;
    std::size_t number;
    std::string line;
  } cases[] = {
      {entry("COM12", 17, "VK-S 1"), 2, "2: COM12, address 17, RTA05 V2.03, serial number VK-S 1"},
      {bare, 1, "1: (no port), address ?, identity not read, serial number not read"},
      {hostile, 3, "3: COM\\x1b[2J12, address 5, RTA\\x07, serial number SN\\n1"},
  };
  for (const auto& c : cases) EXPECT_EQ(GUI::sensorEntryLine(c.sensor, c.number), c.line);
}

class SeveralSensors : public ::testing::Test {
 protected:
  // The path is global to the process, so it is set before a test builds any window that could
  // read or store settings.
  SeveralSensors() {
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder_.path());
  }

  // The file name is the same at each call, so a second call replaces the first file. The stream
  // is a temporary, closed at the end of its statement, so the file is complete when the path is
  // returned.
  std::string write(const std::vector<Work::FoundSensor>& sensors) {
    const std::string file = folder_.filePath("sensors.json").toStdString();
    std::ofstream(file, std::ios::binary) << Work::sensorFileText(sensors);
    return file;
  }

  QTemporaryDir folder_;
};

TEST_F(SeveralSensors, TheChosenSensorOpensFromTheMainWindow) {
  Sim::Config config;
  config.address = 17;
  config.baudrate = 19200;
  config.parity = 'E';
  config.byteorder = 2;
  config.ddFile = (fs::path(KVS_FIXTURES_DIR) / "Engine.RTA05_V2.03.00.xml").string();
  Sim::VirtualSensor sim(config);
  sim.start();
  // The simulator has to run by now, since devicePath() goes into the file. The sensor that
  // answers is the second entry: opening the first by mistake would lead to a port that does not
  // exist.
  const std::string file =
      write({entry("/dev/kvs-no-such-port", 3, "VK-S 0"), entry(sim.devicePath(), 17, "VK-S 1")});

  auto main = GUI::SetLayout({"/dev/ttyA"});
  ClassDefinition::Sensor record("not yet defined", "not yet definded", 247);
  GUI::Services services = GUI::defaultServices();
  services.ports = [] { return std::vector<std::string>{"/dev/ttyA"}; };
  // Hands over the path directly, so no file has to be picked; the list of the file's sensors
  // still comes from openSensorFile and is what the test operates.
  services.chooseSensorFile = [&](GUI::View& owner) {
    return GUI::openSensorFile(dynamic_cast<QWidget*>(&owner), file);
  };
  GUI::MainLoop loop(*main, record, {"/dev/ttyA"}, services);
  main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));

  QStringList shown;
  QString question;
  OnModal choose([&](QWidget& dialog) {
    auto* list = dialog.findChild<QListWidget*>("sensorEntries");
    if (!list) return false;
    shown = lines(*list);
    for (auto* label : dialog.findChildren<QLabel*>()) question += label->text();
    // By keyboard alone: the list has the focus, Down picks the second, Enter opens it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    return true;
  });
  QTest::keyClick(main.get(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
  // The list may open during the key press or during a pass; choose is already running in both
  // cases. Fifty passes bound the wait, and a pass that returns false ends the test.
  for (int pass = 0; pass < 50 && loop.sensorWindows().empty(); ++pass) ASSERT_TRUE(loop.pass());

  ASSERT_TRUE(choose.acted());
  EXPECT_EQ(shown, QStringList({"1: /dev/kvs-no-such-port, address 3, RTA05 V2.03, serial number VK-S 0",
                                QString::fromStdString("2: " + sim.devicePath() +
                                                       ", address 17, RTA05 V2.03, serial number VK-S 1")}));
  EXPECT_TRUE(question.contains("holds 2 sensors")) << question.toStdString();
  ASSERT_EQ(loop.sensorWindows().size(), 1u);
  GUI::SensorWindow& opened = *loop.sensorWindows().front();
  EXPECT_EQ(opened.target().link.comport, sim.devicePath());
  EXPECT_EQ(opened.target().link.MBadress, 17);
  // An open port alone would not show that the entry's address and line settings were used; a good
  // read needs an answer from the simulator.
  EXPECT_TRUE(QTest::qWaitFor([&] { return opened.lineOpen() && opened.lineState().lastGood(); }, 20000));
}

TEST_F(SeveralSensors, EscapeOpensNoneAndAFileOfOneOpensWithoutAsking) {
  const std::string two = write({entry("COM11", 3, "VK-S 0"), entry("COM12", 17, "VK-S 1")});
  OnModal cancel([](QWidget& dialog) {
    if (!dialog.findChild<QListWidget*>("sensorEntries")) return false;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    return true;
  });
  EXPECT_FALSE(GUI::openSensorFile(nullptr, two));
  EXPECT_TRUE(cancel.acted());

  const std::string one = write({entry("COM12", 17, "VK-S 1")});
  // No OnModal is waiting any more, as cancel stopped after its one window. A list shown here
  // would stay open, so the return of this call is itself part of the check.
  const auto target = GUI::openSensorFile(nullptr, one);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->link.comport, "COM12");
  EXPECT_EQ(target->link.MBadress, 17);
  EXPECT_EQ(target->link.baudrate, 19200);
}

TEST_F(SeveralSensors, AFileThatCannotBeUsedIsRefusedNamingIt) {
  // A folder where the file should be, a file holding no sensor, and an entry without a port.
  const std::string none = write({});
  const std::string noPort = folder_.filePath("noport.json").toStdString();
  Work::FoundSensor lacking = entry("COM12", 17, "VK-S 1");
  lacking.port.reset();
  std::ofstream(noPort, std::ios::binary) << Work::sensorFileText({entry("COM11", 3, "A"), lacking});
  // chooses tells whether the list comes before the refusal: it is true for the file with two
  // entries, where the faulty one must first be picked.
  const struct {
    std::string file;
    bool chooses;
    QString says;
  } cases[] = {{folder_.path().toStdString(), false, "not a sensor file"},
               {none, false, "holds no sensor"},
               {noPort, true, "holds no port"}};
  for (const auto& c : cases) {
    QString message;
    // The list (where the file holds several), then the message box that refuses.
    OnModal pick([&](QWidget& first) {
      if (!c.chooses || !first.findChild<QListWidget*>("sensorEntries")) return false;
      // End goes to the last entry, which is the one without a port; the first entry, COM11, would
      // be accepted.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
      return true;
    });
    // Runs beside pick with its own memory of the last window: it declines the list, if there is
    // one, and goes on waiting until the message box appears.
    OnModal refuse([&](QWidget& box) {
      auto* m = qobject_cast<QMessageBox*>(&box);
      if (!m) return false;
      message = m->text();
      m->accept();
      return true;
    });
    EXPECT_FALSE(GUI::openSensorFile(nullptr, c.file)) << c.file;
    EXPECT_TRUE(message.contains(QString::fromStdString(c.file)) && message.contains(c.says))
        << c.file << ": " << message.toStdString();
  }
}

}  // namespace
