// The sensor window by keyboard alone, against the virtual sensor on a pseudo-terminal: "Copy
// values" puts the live values on the clipboard; a parameter's value is edited from any cell of
// its row and written once.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>

#include "app/SensorWindow.h"
#include "sim/VirtualSensor.h"

namespace {

namespace fs = std::filesystem;

class SensorWindowKeys : public ::testing::Test {
 protected:
  SensorWindowKeys() {
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings_.path());
    config_.address = 17;
    config_.baudrate = 19200;
    config_.parity = 'E';
    config_.byteorder = 2;
    config_.ddFile = (fs::path(KVS_FIXTURES_DIR) / "Engine.RTA05_V2.03.00.xml").string();
    sim_ = std::make_unique<Sim::VirtualSensor>(config_);
    sim_->start();
    GUI::SensorTarget target;
    target.link.comport = sim_->devicePath();
    target.link.MBadress = 17;
    target.link.baudrate = 19200;
    target.link.parity = "E";
    target.link.stopbits = 1;
    target.link.byteorder = 2;
    target.link.MBTimeout = 0.3;
    target.dd = *config_.ddFile;
    window_ = std::make_unique<GUI::SensorWindow>(target);
    window_->show();
    window_->activateWindow();
  }

  std::size_t writesTo(int address) const {
    const auto requests = sim_->requests();
    return std::size_t(std::count_if(requests.begin(), requests.end(), [address](const Sim::Request& r) {
      return (r.function == 6 || r.function == 16) && r.address == address;
    }));
  }

  static void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), k, modifiers);
  }

  QTemporaryDir settings_;
  Sim::Config config_;
  std::unique_ptr<Sim::VirtualSensor> sim_;
  std::unique_ptr<GUI::SensorWindow> window_;
};

TEST_F(SensorWindowKeys, AltOPutsTheLiveValuesOnTheClipboard) {
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  auto* live = window_->findChild<QTableWidget*>("liveValues");
  ASSERT_NE(live, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return live->rowCount() > 0 && live->item(0, 1)->text() != "..."; }, 20000));

  QApplication::clipboard()->setText("before");
  QTest::keyClick(window_.get(), Qt::Key_O, Qt::AltModifier);
  // A button's key presses it as a click shown, a moment later.
  EXPECT_TRUE(QTest::qWaitFor([] { return QApplication::clipboard()->text() != "before"; }, 10000));
  const QStringList lines = QApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), live->rowCount() + 1) << QApplication::clipboard()->text().toStdString();
  EXPECT_EQ(lines[0], "Parameter\tValue\tRead");
  // The density as the virtual sensor holds it, with the time it was read.
  const QStringList density = lines[1].split('\t');
  ASSERT_EQ(density.size(), 3) << lines[1].toStdString();
  EXPECT_EQ(density[0], "MB_PROC_DENSITY");
  EXPECT_EQ(density[1], "998.2");
  EXPECT_TRUE(QTime::fromString(density[2], "HH:mm:ss").isValid()) << density[2].toStdString();
  for (int row = 0; row < live->rowCount(); ++row)
    EXPECT_EQ(lines[row + 1].split('\t').value(0), live->item(row, 0)->text());
}

TEST_F(SensorWindowKeys, FilterTabDownEnterEditsTheValueAndWritesItOnce) {
  constexpr int kDensityOffsetAddress = 1270;
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->lineOpen(); }, 20000));
  QTreeWidgetItem* offset = window_->parameterItem("MB_CFG_DENSITYOFFSET");
  ASSERT_NE(offset, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return offset->text(2) == "1.5"; }, 20000));
  auto* tree = window_->findChild<QTreeWidget*>("parameters");
  ASSERT_NE(tree, nullptr);

  // Ctrl+F: the filter, on the parameters' page; typed into, Tab past "Read all" into the table,
  // Down to the one row left: its identifier cell.
  QTest::keyClick(window_.get(), Qt::Key_F, Qt::ControlModifier);
  ASSERT_EQ(QApplication::focusWidget(), window_->findChild<QLineEdit*>("filter"));
  QTest::keyClicks(QApplication::focusWidget(), "MB_CFG_DENSITYOFFSET");
  key(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget()->objectName(), "readAll");
  key(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), tree);
  key(Qt::Key_Down);
  ASSERT_EQ(tree->currentItem(), offset);
  // A cell other than the value's edits the value, and only that: F2, then Escape, leaves all
  // as it was; Enter opens the value again, and what is typed there is written.
  key(Qt::Key_F2);
  auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text(), "1.5");
  key(Qt::Key_Escape);
  EXPECT_EQ(offset->text(0), "MB_CFG_DENSITYOFFSET");
  ASSERT_EQ(QApplication::focusWidget(), tree);
  key(Qt::Key_Return);
  editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  ASSERT_NE(editor, nullptr);
  key(Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(editor, "-2.75");
  key(Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return offset->text(6) == "written and read back"; }, 10000))
      << offset->text(6).toStdString();
  EXPECT_EQ(offset->text(2), "-2.75");
  EXPECT_EQ(offset->text(0), "MB_CFG_DENSITYOFFSET");
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->unfinishedJobs() == 0; }, 20000));
  EXPECT_EQ(writesTo(kDensityOffsetAddress), 1u);
}

}  // namespace
