// The sensor window against the virtual sensor on a pseudo-terminal: real widgets on the
// offscreen platform, the line on the window's worker.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTabWidget>
#include <QChartView>
#include <QLineSeries>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/GUI.h"
#include "app/MainLoop.h"
#include "app/SensorWindow.h"
#include "dd/XMLReadDD.h"
#include "sim/VirtualSensor.h"

namespace {

namespace fs = std::filesystem;
using GUI::SensorWindow;

// Runs the real sensor window against a simulated sensor and checks both ends: what the widgets
// show and which requests the sensor received. A test adjusts config_, calls startSensor, and then
// builds the window from target(), which needs the running simulator's device path. The window
// hands its work to a worker, so tests wait for a condition to become true, and wait for the jobs
// to end where a count of requests must be final. BackupInTheWindow adds a folder for files and
// waits for longer operations through busy().
constexpr const char* kRta203 = "Engine.RTA05_V2.03.00.xml";
// Where writes to MB_CFG_DENSITYOFFSET are counted. The address belongs to the description named
// above; with another description it has to be checked again.
constexpr int kDensityOffsetAddress = 1270;

// Finds a widget by type and object name and throws if there is none: an ASSERT cannot be used in
// a function that returns a value, and GoogleTest reports the exception as a failure. Callers can
// therefore use the result without a null check, but renaming a widget in the window breaks them.
template <class W>
W* child(const QWidget& window, const char* name) {
  W* found = window.findChild<W*>(name);
  if (!found) throw std::runtime_error(std::string("no element ") + name);
  return found;
}

// Each test gets a fresh fixture, so settings last from one window to the next within a test but
// not into another test. The windows are locals of the tests and are destroyed before sim_, the
// sensor they talk to.
class SensorWindowTest : public ::testing::Test {
 protected:
  SensorWindowTest() {
    // The window keeps its size and place in the user's settings: here in a folder of the test's.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsFolder_.path());
    config_.address = 17;
    config_.baudrate = 19200;
    config_.parity = 'E';
    config_.byteorder = 2;
    config_.ddFile = (fs::path(KVS_FIXTURES_DIR) / kRta203).string();
  }

  // Changes to config_ belong before this call, as the simulator is built from it here.
  void startSensor() {
    sim_ = std::make_unique<Sim::VirtualSensor>(config_);
    sim_->start();
  }

  // Reads sim_, so startSensor must have run. The link matches the simulator's settings; a test
  // that needs a mismatch or another port changes the returned copy.
  GUI::SensorTarget target() const {
    GUI::SensorTarget target;
    target.link.comport = sim_->devicePath();
    target.link.MBadress = config_.address;
    target.link.baudrate = config_.baudrate;
    target.link.parity = std::string(1, config_.parity);
    target.link.stopbits = 1;
    target.link.byteorder = config_.byteorder;
    target.link.MBTimeout = 0.3;
    target.dd = *config_.ddFile;
    target.identity = "RTA05 V2.03";
    return target;
  }

  // A line that does not open within 10 s is reported, but the window is returned all the same, as
  // EXPECT does not end the test. An open line does not mean that values have been read; tests
  // wait for those themselves.
  std::unique_ptr<SensorWindow> open() {
    auto window = std::make_unique<SensorWindow>(target());
    window->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->lineOpen(); }, 10000));
    return window;
  }

  // Waits for the jobs given to the worker to end, so that a count of requests is final.
  static bool settled(SensorWindow& window) {
    return QTest::qWaitFor([&] { return window.unfinishedJobs() == 0; }, 20000);
  }

  // Modbus function 6 writes one register and 16 writes several. Only requests whose own address
  // is the given one count, so a block that starts lower and merely covers it is not included.
  std::size_t writesTo(int address) const {
    const auto requests = sim_->requests();
    return std::size_t(std::count_if(requests.begin(), requests.end(), [address](const Sim::Request& r) {
      return (r.function == 6 || r.function == 16) && r.address == address;
    }));
  }

  QTemporaryDir settingsFolder_;
  Sim::Config config_;
  std::unique_ptr<Sim::VirtualSensor> sim_;
};

TEST_F(SensorWindowTest, LiveValuesAppearAndTheTrendGrows) {
  startSensor();
  auto window = open();
  auto* live = child<QTableWidget>(*window, "liveValues");
  // The process values kvs-scan watch watches, in its order.
  ASSERT_EQ(live->rowCount(), 6);
  EXPECT_EQ(live->item(0, 0)->text(), "MB_PROC_DENSITY");
  EXPECT_EQ(live->item(1, 0)->text(), "MB_PROC_TEMPERATURE");
  // A round adds at most one point to a series, so three points mean that three rounds have
  // succeeded.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->trend().points(0).size() >= 3; }, 20000));
  EXPECT_NE(live->item(0, 1)->text(), "...");
  // The plot shows the chosen value's points: the density first, the temperature when chosen.
  auto* plot = child<QChartView>(*window, "trend")->chart();
  auto* line = qobject_cast<QLineSeries*>(plot->series().value(0));
  ASSERT_NE(line, nullptr);
  EXPECT_GE(line->count(), 3);
  // The value comes from a 32 bit float. 998.2f widens to the same double, whereas the literal
  // 998.2 would differ in its later digits and never compare equal.
  EXPECT_EQ(line->at(line->count() - 1).y(), 998.2f);
  // The checks after this do not wait: choosing a row has to refill the same line series and
  // change the title before the call returns.
  live->setCurrentCell(1, 0);
  EXPECT_EQ(line->at(line->count() - 1).y(), 21.5f);
  EXPECT_TRUE(plot->title().startsWith("MB_PROC_TEMPERATURE")) << plot->title().toStdString();
  EXPECT_FALSE(window->lineState().failing());
  EXPECT_TRUE(child<QLabel>(*window, "lineStatus")->text().startsWith("Last good read"));
  // The header: the serial number as the sensor means it, and the settings.
  EXPECT_TRUE(QTest::qWaitFor([&] { return child<QLabel>(*window, "serialNumber")->text() != "..."; }, 10000));
  // In byte order 2 the sensor exchanges the bytes of each register: on the wire "VK-S 1".
  EXPECT_EQ(child<QLabel>(*window, "serialNumber")->text().trimmed().toStdString(), "KVS-1");
  EXPECT_EQ(child<QLabel>(*window, "settings")->text().toStdString(),
            sim_->devicePath() + ", address 17, 19200 baud, parity E, 1 stop bit, byte order 2 (2301)");

  // Paused, the trend keeps its points while the values go on.
  QTest::mouseClick(child<QPushButton>(*window, "pause"), Qt::LeftButton);
  const std::size_t kept = window->trend().points(0).size();
  const auto reads = sim_->requests().size();
  // At least three more requests show that the window is still reading while paused; without them
  // an unchanged number of points would prove nothing.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sim_->requests().size() > reads + 2; }, 10000));
  EXPECT_EQ(window->trend().points(0).size(), kept);
  QTest::mouseClick(child<QPushButton>(*window, "pause"), Qt::LeftButton);
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->trend().points(0).size() > kept; }, 10000));
}

TEST_F(SensorWindowTest, AnEditIsCheckedWrittenOnceAndReadBack) {
  startSensor();
  auto window = open();
  QTreeWidgetItem* offset = window->parameterItem("MB_CFG_DENSITYOFFSET");
  ASSERT_NE(offset, nullptr);
  // The columns these tests use: 0 is the identifier, 2 the value, 5 whether it can be written, 6
  // the outcome of the last edit.
  EXPECT_EQ(offset->text(5), "yes");
  // Jobs begun when the window opened end first, so that what follows is the result of the edits
  // alone.
  ASSERT_TRUE(settled(*window));

  // Refused by the checks of a typed value: nothing goes to the sensor.
  for (const char* refused : {"150", "1.5x", ""}) {
    // 1.5x is not a number as a whole, while 150 is one and is refused all the same, so more than
    // the form of the text is checked.
    window->edit("MB_CFG_DENSITYOFFSET", refused);
    ASSERT_TRUE(QTest::qWaitFor([&] { return offset->text(6).startsWith("not written"); }, 10000)) << refused;
    EXPECT_EQ(writesTo(kDensityOffsetAddress), 0u) << refused;
    // Cleared so that the wait in the next pass cannot be satisfied by the message of this one.
    offset->setText(6, "");
  }
  // A read-only parameter is refused before the line too.
  QTreeWidgetItem* density = window->parameterItem("MB_PROC_DENSITY");
  ASSERT_NE(density, nullptr);
  EXPECT_EQ(density->text(5), "no");
  window->edit("MB_PROC_DENSITY", "1");
  ASSERT_TRUE(QTest::qWaitFor([&] { return density->text(6).startsWith("not written"); }, 10000));
  EXPECT_EQ(writesTo(1600), 0u);

  // Typed into the value cell as a person does: one write, then the value read back.
  ASSERT_EQ(offset->text(2), "1.5");  // as the virtual sensor starts
  // Changing column 2 is taken as an edit by the user and starts the write, whereas the change of
  // column 6 above starts nothing.
  offset->setText(2, "-2.75");
  ASSERT_TRUE(QTest::qWaitFor([&] { return offset->text(6) == "written and read back"; }, 10000))
      << offset->text(6).toStdString() << " / " << offset->text(2).toStdString();
  EXPECT_EQ(offset->text(2), "-2.75");
  // The outcome can appear while jobs are still waiting; a second write among them would be missed
  // by a count taken now.
  ASSERT_TRUE(settled(*window));
  EXPECT_EQ(writesTo(kDensityOffsetAddress), 1u);
}

TEST_F(SensorWindowTest, AWriteTheSensorIgnoresIsShownAsNotTaken) {
  // Has to be set before startSensor, like every change to the simulator's behaviour made through
  // config_.
  config_.ignoreWritesTo = {"MB_CFG_DENSITYOFFSET"};
  startSensor();
  auto window = open();
  QTreeWidgetItem* offset = window->parameterItem("MB_CFG_DENSITYOFFSET");
  ASSERT_NE(offset, nullptr);
  window->edit("MB_CFG_DENSITYOFFSET", "2.5");
  // An outcome of its own, apart from "written and read back" and "not written": after the edit
  // the sensor does not hold the new value, and the row says so.
  ASSERT_TRUE(QTest::qWaitFor([&] { return offset->text(6).startsWith("did not take"); }, 10000))
      << offset->text(6).toStdString();
  EXPECT_NE(offset->text(2), "2.5");  // what the sensor holds, not what was typed
}

TEST_F(SensorWindowTest, TheAccessCodeParameterIsNeverListed) {
  startSensor();
  auto window = open();
  EXPECT_EQ(window->parameterItem("MB_CFG_ENTERACCESSCODE"), nullptr);
  auto* tree = child<QTreeWidget>(*window, "parameters");
  // Searches the tree itself at every level, so that the check does not rest on parameterItem
  // alone, which could return null for a row that is still shown.
  const auto found = tree->findItems("MB_CFG_ENTERACCESSCODE", Qt::MatchRecursive | Qt::MatchContains, 0);
  EXPECT_TRUE(found.isEmpty());
  // Every other parameter of the description is, in the catalogue's groups.
  QStringList groups;
  for (int g = 0; g < tree->topLevelItemCount(); ++g) groups << tree->topLevelItem(g)->text(0);
  // The order counts as well: the filter test takes the group at index 1 to be CFG.
  EXPECT_EQ(groups, (QStringList{"INFO", "CFG", "CONC", "PROC", "CAL", "STAT", "NATT"}));
  int rows = 0;
  for (int g = 0; g < tree->topLevelItemCount(); ++g) rows += tree->topLevelItem(g)->childCount();
  EXPECT_EQ(rows, 127);
}

TEST_F(SensorWindowTest, TypingFiltersTheParameterTable) {
  startSensor();
  auto window = open();
  auto* tree = child<QTreeWidget>(*window, "parameters");
  QTest::keyClicks(child<QLineEdit>(*window, "filter"), "density offset");
  std::vector<std::string> shown;
  for (int g = 0; g < tree->topLevelItemCount(); ++g) {
    QTreeWidgetItem* group = tree->topLevelItem(g);
    for (int c = 0; c < group->childCount(); ++c)
      if (!group->child(c)->isHidden()) shown.push_back(group->child(c)->text(0).toStdString());
    // Only CFG, at index 1, has rows that fit; a group whose rows are all hidden has to disappear
    // with them, or an empty heading would remain.
    EXPECT_EQ(group->isHidden(), g != 1) << group->text(0).toStdString();
  }
  // By name ("mb.cfg.densityoffset" holds neither word apart) and by identifier.
  EXPECT_EQ(shown, (std::vector<std::string>{"MB_CFG_DENSITYOFFSET", "MB_CFG_RESETDENSITYOFFSET"}));
  // No wait follows here or after the typing: the filter has to act on the table at each change of
  // its text.
  child<QLineEdit>(*window, "filter")->clear();
  for (int g = 0; g < tree->topLevelItemCount(); ++g) EXPECT_FALSE(tree->topLevelItem(g)->isHidden());
}

TEST_F(SensorWindowTest, AFailingLineShowsItsCauseAndRecovers) {
  const QTemporaryDir links;
  // A restarted simulator may get a pseudo-terminal of another name. The link keeps one path for
  // both, so the window's configured port stays valid.
  config_.linkPath = (fs::path(links.path().toStdString()) / "ttySensor").string();
  startSensor();
  auto target = this->target();
  target.link.comport = config_.linkPath;
  SensorWindow window(target);
  window.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.lineState().lastGood().has_value(); }, 20000));
  // The window has had a good read by now, which the failure text needs for its second half, "Last
  // good read".
  sim_->stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.lineState().failing(); }, 20000));
  const QString failing = child<QLabel>(window, "lineStatus")->text();
  EXPECT_TRUE(failing.startsWith("Failing: ")) << failing.toStdString();
  EXPECT_TRUE(failing.contains("Last good read")) << failing.toStdString();
  // Built from the same config_, so it stands behind the same link path. Nothing is done to the
  // window, which has to find the line again by itself.
  sim_ = std::make_unique<Sim::VirtualSensor>(config_);
  sim_->start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window.lineState().failing(); }, 30000))
      << child<QLabel>(window, "lineStatus")->text().toStdString();
  EXPECT_TRUE(child<QLabel>(window, "lineStatus")->text().startsWith("Last good read"));
}

// "Log to CSV…" writes what kvs-scan watch --csv writes: the same header, then a row a round
// with its ISO 8601 time and the same values.
TEST_F(SensorWindowTest, TheCsvLogIsTheOneKvsScanWatchWrites) {
  startSensor();
  const QTemporaryDir folder;
  const std::string ours = (fs::path(folder.path().toStdString()) / "window.csv").string();
  // Splits a file into its lines, without their line breaks. It is also used on the log while the
  // window is still writing it, and then only to count.
  const auto rows = [](const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  {
    // The window lives in this block only, so the port is free when kvs-scan opens it below.
    auto window = open();
    ASSERT_EQ(window->logTo(ours), "");
    // The header and at least two rounds; the comparison reads the file again once the window is
    // gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows(ours).size() >= 3; }, 20000));
    // A folder is no log file.
    EXPECT_NE(window->logTo(folder.path().toStdString()), "");
  }
  const std::string theirs = (fs::path(folder.path().toStdString()) / "watch.csv").string();
  const std::string command = std::string(KVS_SCAN_PROGRAM) + " watch --port " + sim_->devicePath() +
                              " --address 17 --baud 19200 --parity E --stopbits 1 --byteorder 2 --dd " +
                              *config_.ddFile + " --count 2 --csv " + theirs + " >/dev/null 2>&1";
  // The program's own output is discarded, so a failure here shows only the command, which can be
  // run by hand.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const auto window = rows(ours), watch = rows(theirs);
  ASSERT_GE(watch.size(), 2u);
  EXPECT_EQ(window[0], watch[0]);
  EXPECT_EQ(window[0].rfind("time,MB_PROC_DENSITY,MB_PROC_TEMPERATURE,", 0), 0u) << window[0];
  // Drops the time, which differs between the two runs, and keeps the rest from the first comma
  // on. A row without a comma would make substr throw and so fail the test.
  const auto afterTime = [](const std::string& row) { return row.substr(row.find(',')); };
  // Starts at 1 to pass over the header. Every row is compared with the one row watch[1], which
  // works because the simulator gives the same values in each round.
  for (std::size_t i = 1; i < window.size(); ++i) {
    EXPECT_EQ(afterTime(window[i]), afterTime(watch[1])) << window[i];
    // The first comma at the same place means that both programs write the time in the same
    // length.
    EXPECT_EQ(window[i].find(','), watch[1].find(',')) << window[i] << " / " << watch[1];
    // In an ISO 8601 time such as 2027-01-05T03:10:00Z the date takes the places 0 to 9, so the T
    // is at 10.
    EXPECT_EQ(window[i][10], 'T') << window[i];
  }
}

TEST_F(SensorWindowTest, ClosingTheWindowReleasesTheLine) {
  startSensor();
  auto window = open();
  // Makes sure that the window was reading before it is closed; otherwise the silence checked
  // below would prove nothing.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->trend().points(0).size() >= 1; }, 20000));
  window->close();
  // Checked without a wait: when close() returns, the line has to be released and no job may be
  // left.
  EXPECT_FALSE(window->lineOpen());
  EXPECT_EQ(window->unfinishedJobs(), 0u);
  const auto heard = sim_->requests().size();
  QTest::qWait(2500);  // two live rounds' time
  EXPECT_EQ(sim_->requests().size(), heard);
}

TEST_F(SensorWindowTest, TheWindowKeepsItsSizeAndPlace) {
  startSensor();
  {
    auto window = open();
    window->resize(1111, 888);
    window->move(40, 30);
    window->close();
  }
  // A new window that is told neither size nor place; it can have them only from what the first
  // one stored when it was closed.
  auto again = open();
  EXPECT_EQ(again->size(), QSize(1111, 888));
  EXPECT_EQ(again->pos(), QPoint(40, 30));
}

TEST_F(SensorWindowTest, AMissingPortIsReportedWithItsCause) {
  startSensor();
  auto target = this->target();
  target.link.comport = "/dev/kvs-no-such-port";
  // Not built by open(), which expects the line to open and would report a failure here.
  SensorWindow window(target);
  window.show();
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return child<QLabel>(window, "lineStatus")->text().contains("kvs-no-such-port");
  }, 20000)) << child<QLabel>(window, "lineStatus")->text().toStdString();
}

}  // namespace

namespace {

// Every text the window shows (labels, fields, table cells), for checks that a code is in none.
std::vector<QString> shownTexts(const QWidget& window) {
  std::vector<QString> texts;
  for (const QLabel* label : window.findChildren<QLabel*>()) texts.push_back(label->text());
  // text() gives the real content even where the field shows masking characters, so a code left in
  // the password field would be found.
  for (const QLineEdit* field : window.findChildren<QLineEdit*>()) texts.push_back(field->text());
  for (const QTableWidget* table : window.findChildren<QTableWidget*>())
    for (int r = 0; r < table->rowCount(); ++r)
      for (int c = 0; c < table->columnCount(); ++c)
        if (table->item(r, c)) texts.push_back(table->item(r, c)->text());
  return texts;
}

TEST_F(SensorWindowTest, ATypedAccessCodeGoesToTheSensorOnlyAndIsNotKept) {
  // Kept so that the environment can be put back at the end. A null array means that the variable
  // was not set, which is not the same as set to nothing.
  const QByteArray before = qgetenv("KVS_SCANNER_SETTINGS");
  // Names a file that the test does not create, so no code can come from settings on the machine.
  // It is set before the window is built.
  qputenv("KVS_SCANNER_SETTINGS", QByteArray(settingsFolder_.path().toUtf8()) + "/none.ini");
  startSensor();
  auto window = open();
  auto* code = child<QLineEdit>(*window, "accessCode");
  EXPECT_EQ(code->echoMode(), QLineEdit::Password);
  auto* result = child<QLabel>(*window, "levelResult");

  // Without a typed code and without one in the settings: the settings' message, nothing sent.
  QTest::mouseClick(child<QPushButton>(*window, "enterLevel"), Qt::LeftButton);
  // The label shows "..." while the answer is awaited; only a text other than that counts as the
  // result.
  ASSERT_TRUE(QTest::qWaitFor([&] { return result->text() != "..." && !result->text().isEmpty(); }, 10000));
  EXPECT_FALSE(result->text().startsWith("Set to")) << result->text().toStdString();
  EXPECT_FALSE(sim_->lastAccessCode().has_value());

  QTest::keyClicks(code, "4711");
  QTest::keyClick(code, Qt::Key_Return);
  // Checked before any wait: the field has to be cleared as Return is handled, not once the sensor
  // has answered.
  EXPECT_TRUE(code->text().isEmpty());  // typed once: gone from the field at once
  ASSERT_TRUE(QTest::qWaitFor([&] { return result->text() == "Set to Service"; }, 10000))
      << result->text().toStdString();
  EXPECT_EQ(sim_->lastAccessCode(), 4711);
  // Looked at after the success message, so that the message itself is among the texts searched.
  for (const QString& text : shownTexts(*window)) EXPECT_FALSE(text.contains("4711")) << text.toStdString();

  // Not a number: refused before anything is sent.
  QTest::keyClicks(code, "47x1");
  QTest::keyClick(code, Qt::Key_Return);
  // No wait here either, as the refusal is made in the window. The simulator still holds 4711 as
  // the last code it received.
  EXPECT_EQ(result->text(), "The code is a whole number; nothing was sent");
  EXPECT_EQ(sim_->lastAccessCode(), 4711);
  // Restores the variable to what it was, unset included, so that later tests in this process see
  // the same environment.
  if (before.isNull())
    qunsetenv("KVS_SCANNER_SETTINGS");
  else
    qputenv("KVS_SCANNER_SETTINGS", before);
}

}  // namespace

namespace {

// Reads in binary, so two files compared by their contents must agree byte for byte, line ends
// included.
std::string contents(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The result table's rows as "parameter | result".
std::vector<std::string> tableRows(const QTableWidget& table) {
  // Columns are joined with " | ", and a cell without an item gives an empty text, so the
  // separators keep their number. A review row reads "MB_CFG_DENSITYOFFSET | 3.25 | 1.5", a report
  // row "MB_CFG_DENSITYOFFSET | written".
  std::vector<std::string> rows;
  for (int r = 0; r < table.rowCount(); ++r) {
    std::string row;
    for (int c = 0; c < table.columnCount(); ++c)
      row += (c ? " | " : "") + (table.item(r, c) ? table.item(r, c)->text().toStdString() : std::string());
    rows.push_back(row);
  }
  return rows;
}

// Adds a folder for backup files and a longer wait. done() looks at busy(), which stands for a
// whole backup, review or restore, and allows it 60 s; settled() looks at the worker's jobs.
class BackupInTheWindow : public SensorWindowTest {
 protected:
  std::string fileIn(const char* name) const { return (fs::path(files_.path().toStdString()) / name).string(); }
  static bool done(SensorWindow& window) {
    return QTest::qWaitFor([&] { return !window.busy(); }, 60000);
  }
  static QString result(const SensorWindow& window) { return child<QLabel>(window, "backupResult")->text(); }

  QTemporaryDir files_;
};

TEST_F(BackupInTheWindow, TheFileIsTheOneKvsScanBackupWrites) {
  startSensor();
  const std::string ours = fileIn("window.json");
  {
    auto window = open();
    window->startBackup(ours);
    // Busy as soon as startBackup returns, before any event is handled. done() relies on this:
    // otherwise it could return before the work had begun.
    EXPECT_TRUE(window->busy());
    ASSERT_TRUE(done(*window));
    EXPECT_EQ(result(*window).toStdString(), "Saved 127 parameters to " + ours);
    EXPECT_EQ(child<QProgressBar>(*window, "backupProgress")->value(),
              child<QProgressBar>(*window, "backupProgress")->maximum());
  }  // closed: the port is free for kvs-scan
  const std::string theirs = fileIn("kvs-scan.json");
  const std::string command = std::string(KVS_SCAN_PROGRAM) + " backup --port " + sim_->devicePath() +
                              " --address 17 --baud 19200 --parity E --stopbits 1 --byteorder 2 --dd " +
                              *config_.ddFile + " --out " + theirs + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string text = contents(ours);
  // The whole contents are compared, so the file must not hold anything that differs between the
  // two programs or between two runs.
  EXPECT_EQ(text, contents(theirs));
  EXPECT_NE(text.find("\"format\": \"kvs-scan backup\""), std::string::npos) << text.substr(0, 200);
  // The access-code parameter holds no value there.
  EXPECT_NE(text.find("\"withheld\": true"), std::string::npos);

  // Such a file opens the sensor again from the main window ("Open sensor file…").
  const GUI::SensorTarget saved = GUI::sensorFileTarget(ours);
  // The simulator is still running, so the port saved in the file is valid and the window opened
  // from it below can really read.
  EXPECT_EQ(saved.link, target().link);
  EXPECT_EQ(saved.dd, *config_.ddFile);
  auto main = GUI::SetLayout({"/dev/ttyA"});
  ClassDefinition::Sensor record("not yet defined", "not yet definded", 247);
  GUI::Services services = GUI::defaultServices();
  services.ports = [] { return std::vector<std::string>{"/dev/ttyA"}; };
  // Returns the target already read from the file, so no file dialog appears; what is tested is
  // that the main window opens a sensor window for it.
  services.chooseSensorFile = [&](GUI::View&) { return std::optional<GUI::SensorTarget>(saved); };
  GUI::MainLoop loop(*main, record, {"/dev/ttyA"}, services);
  main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(main.get()));
  QTest::keyClick(main.get(), Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
  for (int pass = 0; pass < 50 && loop.sensorWindows().empty(); ++pass) ASSERT_TRUE(loop.pass());
  ASSERT_EQ(loop.sensorWindows().size(), 1u);
  SensorWindow& opened = *loop.sensorWindows().front();
  EXPECT_TRUE(QTest::qWaitFor([&] { return opened.lineOpen() && opened.lineState().lastGood(); }, 20000));
  // A file that is no backup is refused, naming it.
  try {
    // The description is an existing, readable file of another kind. The refusal has to be a
    // std::runtime_error with the path in its message; if nothing is thrown, the next line reports
    // it.
    GUI::sensorFileTarget(*config_.ddFile);
    ADD_FAILURE() << "a description was taken for a sensor file";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(*config_.ddFile), std::string::npos) << e.what();
  }
}

TEST_F(BackupInTheWindow, ACancelledBackupWritesNoFile) {
  // Each answer takes 150 ms, so even ten requests need 1.5 s. That leaves time to press the
  // cancel button while the backup is still running.
  config_.answerDelay = Sim::DelaySpec(std::chrono::milliseconds(150));
  startSensor();
  auto window = open();
  ASSERT_TRUE(settled(*window));
  const std::string file = fileIn("cancelled.json");
  window->startBackup(file);
  auto* progress = child<QProgressBar>(*window, "backupProgress");
  // A maximum above 1 shows that the number of steps is known and the backup is under way, so the
  // click cancels running work.
  ASSERT_TRUE(QTest::qWaitFor([&] { return progress->maximum() > 1 && progress->value() >= 0; }, 20000));
  QTest::mouseClick(child<QPushButton>(*window, "cancelBackup"), Qt::LeftButton);
  ASSERT_TRUE(done(*window));
  EXPECT_TRUE(result(*window).startsWith("Backup cancelled")) << result(*window).toStdString();
  // The requested path stays empty: values read before the click are not left behind as a partial
  // backup.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(child<QPushButton>(*window, "cancelBackup")->isEnabled());
}

TEST_F(BackupInTheWindow, ReviewAndRestoreListTheChangesThenReportEachParameter) {
  // The simulator will refuse writes to this one parameter, so the restore has a failure to report
  // beside its successes.
  config_.refuseWritesTo = {"MB_CFG_VISCOSITYOFFSET"};
  startSensor();
  auto window = open();
  const std::string file = fileIn("before.json");
  window->startBackup(file);
  ASSERT_TRUE(done(*window));
  ASSERT_TRUE(result(*window).startsWith("Saved")) << result(*window).toStdString();

  // Three settings change on the sensor: two through the window, one the sensor will refuse.
  for (const char* id : {"MB_CFG_DENSITYOFFSET", "MB_CFG_AMPLITUDESETPOINT"}) {
    window->edit(id, "3.25");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->parameterItem(id)->text(6) == "written and read back"; }, 10000))
        << id << ": " << window->parameterItem(id)->text(6).toStdString();
  }
  // The description gives the address as text. It is looked up here because the register is
  // changed in the simulator directly: an edit in the window would be refused.
  const auto refusedAt = std::stol(*XMLReadDD::Description::open(*config_.ddFile)
                                        .getParameterAttributeZandel("MB_CFG_VISCOSITYOFFSET", "ModbusOptions", "Address"));
  const auto held = sim_->registers(int(refusedAt), 2);
  // Flips one bit of the first of the value's two registers and leaves the second alone. The
  // exclusive or with a set bit always gives another word, for example 0x41C8 becomes 0x40C8, so
  // the value is sure to differ from the backup.
  sim_->setRegisters(int(refusedAt), {std::uint16_t(held[0] ^ 0x0100), held[1]});

  auto* table = child<QTableWidget>(*window, "backupTable");
  window->startReview(file);
  ASSERT_TRUE(done(*window));
  // The two edits and the one changed register; parameters that still agree with the backup are
  // not listed.
  EXPECT_EQ(result(*window), "3 parameters differ from the backup.");
  const auto reviewed = tableRows(*table);
  ASSERT_EQ(reviewed.size(), 3u);
  EXPECT_EQ(reviewed[0], "MB_CFG_DENSITYOFFSET | 3.25 | 1.5");

  // The restore lists what it would write and waits for the confirmation.
  const std::size_t writesBefore = writesTo(kDensityOffsetAddress);
  window->startRestore(file);
  ASSERT_TRUE(done(*window));
  EXPECT_TRUE(result(*window).startsWith("3 parameters would be written")) << result(*window).toStdString();
  // The restore has to show the same rows as the review, so the user confirms exactly the
  // differences already seen.
  EXPECT_EQ(tableRows(*table), reviewed);
  auto* confirm = child<QPushButton>(*window, "confirmRestore");
  ASSERT_TRUE(confirm->isVisible());
  EXPECT_EQ(confirm->text(), "&Write 3 parameters");
  // Time for a write sent too early to reach the simulator; without the pause the count could be
  // taken before it arrived.
  QTest::qWait(300);
  EXPECT_EQ(writesTo(kDensityOffsetAddress), writesBefore);  // nothing before the confirmation

  QTest::mouseClick(confirm, Qt::LeftButton);
  ASSERT_TRUE(done(*window));
  // The same table now holds the report, with the outcome in place of the two values and the
  // parameters in the same order as before.
  const auto report = tableRows(*table);
  ASSERT_EQ(report.size(), 3u) << result(*window).toStdString();
  EXPECT_EQ(report[0], "MB_CFG_DENSITYOFFSET | written");
  EXPECT_EQ(report[1], "MB_CFG_AMPLITUDESETPOINT | written");
  EXPECT_EQ(report[2].rfind("MB_CFG_VISCOSITYOFFSET | not written: ", 0), 0u) << report[2];
  // 2 + 1 + 0 accounts for all three rows. The refused parameter stands last in the list, so none
  // was left to be tried after it.
  EXPECT_TRUE(result(*window).startsWith("Restore incomplete: 2 written, 1 not written, 0 not tried"))
      << result(*window).toStdString();
  // With the button gone, the same restore cannot be confirmed a second time.
  EXPECT_FALSE(confirm->isVisible());
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->parameterItem("MB_CFG_DENSITYOFFSET")->text(2) == "1.5"; }, 10000));
}

TEST_F(BackupInTheWindow, ARestoreThatIsNotConfirmedWritesNothing) {
  startSensor();
  auto window = open();
  const std::string file = fileIn("before.json");
  window->startBackup(file);
  ASSERT_TRUE(done(*window));
  window->edit("MB_CFG_DENSITYOFFSET", "4");
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->parameterItem("MB_CFG_DENSITYOFFSET")->text(6) == "written and read back"; }, 10000));
  window->startRestore(file);
  ASSERT_TRUE(done(*window));
  // Taken after the edit, whose own write is therefore included; any increase from here on would
  // come from the restore.
  const std::size_t writes = writesTo(kDensityOffsetAddress);
  QTest::mouseClick(child<QPushButton>(*window, "dropRestore"), Qt::LeftButton);
  // The message appears with the click, without a wait, as dropping the restore needs nothing from
  // the sensor.
  EXPECT_EQ(result(*window), "Restore cancelled; nothing was written.");
  window->confirmRestore();  // the confirmation has gone with it
  // A write wrongly started by the call above would run on the worker; letting the jobs end makes
  // sure that it would be counted.
  ASSERT_TRUE(settled(*window));
  EXPECT_EQ(writesTo(kDensityOffsetAddress), writes);

  // A file that is no backup is refused with its cause.
  window->startRestore(*config_.ddFile);
  ASSERT_TRUE(done(*window));
  // A refused file must not leave a button that offers to write something.
  EXPECT_FALSE(child<QPushButton>(*window, "confirmRestore")->isVisible());
  EXPECT_TRUE(result(*window).contains(QString::fromStdString(*config_.ddFile))) << result(*window).toStdString();
}

}  // namespace

namespace {

// Settings that name another byte order than the sensor's: no value is shown in it, and no
// value is written.
TEST_F(SensorWindowTest, NoValueInAByteOrderTheSensorDoesNotUse) {
  startSensor();
  auto target = this->target();
  // The simulator stays in byte order 2, so this is the only setting in which the two disagree.
  target.link.byteorder = 0;
  SensorWindow window(target);
  window.show();
  // Both at once: the port opens and the sensor can be reached, yet the line counts as failing
  // because the values cannot be understood.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.lineOpen() && window.lineState().failing(); }, 20000));
  const QString status = child<QLabel>(window, "lineStatus")->text();
  EXPECT_TRUE(status.contains("does not fit")) << status.toStdString();
  EXPECT_TRUE(status.contains("byte order 2")) << status.toStdString();
  EXPECT_TRUE(child<QLabel>(window, "byteOrder")->text().startsWith("Byte order 0")) << child<QLabel>(window, "byteOrder")->text().toStdString();
  // Still the text shown before any value: a number decoded in the wrong order would look like a
  // reading, so none may appear here or in the trend.
  EXPECT_EQ(child<QTableWidget>(window, "liveValues")->item(0, 1)->text(), "...");
  EXPECT_TRUE(window.trend().points(0).empty());
  window.edit("MB_CFG_DENSITYOFFSET", "2");
  QTreeWidgetItem* offset = window.parameterItem("MB_CFG_DENSITYOFFSET");
  ASSERT_TRUE(QTest::qWaitFor([&] { return offset->text(6).startsWith("not written"); }, 10000));
  // The value cell has stayed empty, and the typed 2 is not left in it either.
  EXPECT_EQ(offset->text(2), "");
  ASSERT_TRUE(settled(window));
  EXPECT_EQ(writesTo(kDensityOffsetAddress), 0u);
}

}  // namespace

namespace {

// "Change settings": the steps first, nothing written; then the change, and the window follows
// the sensor to its new settings and reads its values there. The sensor is in byte order 2, as
// the demo sensor: it takes its setting codes less significant byte first.
TEST_F(SensorWindowTest, AChangeOfSettingsShowsItsStepsThenTheWindowFollowsTheSensor) {
  // The simulator takes a changed setting at once. After the first step it answers at address 12,
  // and the second step has to reach it there.
  config_.apply = Sim::ApplyMode::Immediately;
  // The expected steps rest on the fixture's byte order; if the fixture is changed, the test stops
  // here and not at a later, less clear failure.
  ASSERT_EQ(config_.byteorder, 2);
  startSensor();
  auto window = open();
  ASSERT_TRUE(settled(*window));
  Move::Target target;
  target.address = 12;
  target.baudrate = 38400;
  // Only plans: the steps are put in the log and the window waits for confirmChange().
  window->planChange(target);
  auto* result = child<QLabel>(*window, "moveResult");
  auto* log = child<QListWidget>(*window, "moveLog");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window->busy(); }, 10000));
  EXPECT_EQ(result->text(), "Change the settings in 2 steps?") << result->text().toStdString();
  // item() gives null past the end, so the count is checked before the steps at rows 2 and 3 are
  // read; two other rows come before them.
  ASSERT_GE(log->count(), 4);
  EXPECT_TRUE(log->item(2)->text().startsWith("step 1: address 17 -> 12")) << log->item(2)->text().toStdString();
  EXPECT_TRUE(log->item(3)->text().startsWith("step 2: baud rate 19200 -> 38400")) << log->item(3)->text().toStdString();
  // Looks at every request since the start, so planning the change may not have sent a single
  // write of several registers.
  for (const auto& request : sim_->requests()) EXPECT_NE(request.function, 16);
  // isHidden asks about the button itself. isVisible would also be false while its page is not the
  // one shown, and so could not tell the two cases apart.
  EXPECT_FALSE(child<QPushButton>(*window, "confirmMove")->isHidden());

  window->confirmChange();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window->busy(); }, 60000));
  EXPECT_TRUE(child<QPushButton>(*window, "confirmMove")->isHidden());
  // The window's own target has to change, not only the sensor: later reads use its link.
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->target().link.MBadress == 12; }, 10000))
      << result->text().toStdString();
  EXPECT_EQ(window->target().link.baudrate, 38400);
  EXPECT_TRUE(child<QLabel>(*window, "settings")->text().contains("address 12, 38400 baud"));
  // At the new settings the values come again.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    // seriesCount() is asked first, so that points(0) is not taken from a trend that has no series
    // yet.
    return window->lineOpen() && window->trend().seriesCount() > 0 && window->trend().points(0).size() >= 2;
  }, 20000)) << child<QLabel>(*window, "lineStatus")->text().toStdString();
}

}  // namespace

namespace {

// The keyboard walks the window in reading order: the access level, the pages' tabs, then the
// chosen page's controls.
TEST_F(SensorWindowTest, TabWalksTheWindowInReadingOrder) {
  startSensor();
  auto window = open();
  window->activateWindow();
  // Without an active window there may be no focus widget, and the walk below is read from the
  // focus.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  child<QComboBox>(*window, "accessLevel")->setFocus();
  std::vector<std::string> walked;
  for (int step = 0; step < 7; ++step) {
    // Noted before Tab is pressed, so the first name is the starting point and seven notes cover
    // six moves that matter.
    walked.push_back(QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  // qt_tabwidget_tabbar is the name Qt itself gives to the tab bar of a QTabWidget; the others are
  // the window's own object names. Adding or moving a control changes this list.
  EXPECT_EQ(walked, (std::vector<std::string>{"accessLevel", "accessCode", "enterLevel", "qt_tabwidget_tabbar",
                                              "liveValues", "pause", "logCsv"}));
  // Alt+P shows the parameters, whose filter takes the typing.
  QTest::keyClick(window.get(), Qt::Key_P, Qt::AltModifier);
  EXPECT_EQ(child<QTabWidget>(*window, "sensorTabs")->currentIndex(), 1);
}

}  // namespace
