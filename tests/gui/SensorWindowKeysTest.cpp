// The sensor window by keyboard alone, against the virtual sensor on a pseudo-terminal: "Copy
// values" puts the live values on the clipboard; a parameter's value is edited from any cell of
// its row and written once; a backup is restored by keys alone, through the file dialog, the
// confirmation and "Copy the result".

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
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

TEST_F(SensorWindowKeys, TheBackupTableHasItsHeadingsBeforeAnyReview) {
  auto* table = window_->findChild<QTableWidget*>("backupTable");
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->columnCount(), 3);
  QStringList headings;
  for (int column = 0; column < table->columnCount(); ++column) {
    const QTableWidgetItem* heading = table->horizontalHeaderItem(column);
    headings << (heading ? heading->text() : table->model()->headerData(column, Qt::Horizontal).toString());
  }
  EXPECT_EQ(headings, (QStringList{"Parameter", "On the sensor", "In the backup"}));
}

TEST_F(SensorWindowKeys, AltBAltSRestoresABackupAndAltHCopiesTheReport) {
  constexpr int kDensityOffsetAddress = 1270;
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->lineOpen(); }, 20000));
  QTreeWidgetItem* offset = window_->parameterItem("MB_CFG_DENSITYOFFSET");
  ASSERT_NE(offset, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return offset->text(2) == "1.5"; }, 20000));
  auto* result = window_->findChild<QLabel*>("backupResult");
  ASSERT_NE(result, nullptr);

  QTemporaryDir folder;
  const QString file = folder.filePath("before.json");
  window_->startBackup(file.toStdString());
  ASSERT_TRUE(QTest::qWaitFor([&] { return result->text().startsWith("Saved"); }, 30000))
      << result->text().toStdString();
  window_->edit("MB_CFG_DENSITYOFFSET", "4");
  ASSERT_TRUE(QTest::qWaitFor([&] { return offset->text(6) == "written and read back"; }, 10000))
      << offset->text(6).toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->unfinishedJobs() == 0; }, 20000));
  const std::size_t writesBefore = writesTo(kDensityOffsetAddress);

  // The file dialog "Restore a backup..." opens: the name typed into it, Enter.
  QString dialogTitle;
  QTimer typeName;
  QObject::connect(&typeName, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    QWidget* focus = QApplication::focusWidget();
    if (!dialog || !focus || !dialog->isAncestorOf(focus)) return;
    typeName.stop();
    dialogTitle = dialog->windowTitle();
    QTest::keyClicks(focus, file);
    QTest::keyClick(focus, Qt::Key_Return);
  });
  typeName.start(100);
  QTest::keyClick(window_.get(), Qt::Key_B, Qt::AltModifier);
  QTest::keyClick(window_.get(), Qt::Key_S, Qt::AltModifier);
  auto* confirm = window_->findChild<QPushButton*>("confirmRestore");
  ASSERT_NE(confirm, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return confirm->isVisible(); }, 30000)) << result->text().toStdString();
  EXPECT_EQ(dialogTitle, "Restore a backup");
  EXPECT_EQ(confirm->text(), "&Write 1 parameter");
  EXPECT_TRUE(result->text().startsWith("1 parameter would be written")) << result->text().toStdString();
  QTest::qWait(300);
  EXPECT_EQ(writesTo(kDensityOffsetAddress), writesBefore);  // nothing before the confirmation

  // The window back in front, as a window manager puts it once the dialog has gone (the
  // offscreen platform has none): the confirmation has the focus, Alt+W writes, Alt+H copies
  // the report.
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  EXPECT_EQ(QApplication::focusWidget(), confirm);
  QTest::keyClick(window_.get(), Qt::Key_W, Qt::AltModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return result->text() == "Restored 1 parameter."; }, 30000))
      << result->text().toStdString();
  EXPECT_EQ(writesTo(kDensityOffsetAddress), writesBefore + 1);
  QApplication::clipboard()->setText("before");
  QTest::keyClick(window_.get(), Qt::Key_H, Qt::AltModifier);
  ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::clipboard()->text() != "before"; }, 10000));
  EXPECT_EQ(QApplication::clipboard()->text(),
            "Restored 1 parameter.\nParameter\tResult\nMB_CFG_DENSITYOFFSET\twritten\n");
  ASSERT_TRUE(QTest::qWaitFor([&] { return offset->text(2) == "1.5"; }, 10000)) << offset->text(2).toStdString();
}

}  // namespace
