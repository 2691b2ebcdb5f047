// "Copy values" of the sensor window against the virtual sensor on a pseudo-terminal: the live
// values on the clipboard, tab-separated, reached by keyboard.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>

#include "app/SensorWindow.h"
#include "sim/VirtualSensor.h"

namespace {

namespace fs = std::filesystem;

TEST(SensorValuesCopy, AltOPutsTheLiveValuesOnTheClipboard) {
  QTemporaryDir settings;
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
  Sim::Config config;
  config.address = 17;
  config.baudrate = 19200;
  config.parity = 'E';
  config.byteorder = 2;
  config.ddFile = (fs::path(KVS_FIXTURES_DIR) / "Engine.RTA05_V2.03.00.xml").string();
  Sim::VirtualSensor sim(config);
  sim.start();
  GUI::SensorTarget target;
  target.link.comport = sim.devicePath();
  target.link.MBadress = 17;
  target.link.baudrate = 19200;
  target.link.parity = "E";
  target.link.stopbits = 1;
  target.link.byteorder = 2;
  target.link.MBTimeout = 0.3;
  target.dd = *config.ddFile;
  GUI::SensorWindow window(target);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  auto* live = window.findChild<QTableWidget*>("liveValues");
  ASSERT_NE(live, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return live->rowCount() > 0 && live->item(0, 1)->text() != "..."; }, 20000));

  QApplication::clipboard()->setText("before");
  QTest::keyClick(&window, Qt::Key_O, Qt::AltModifier);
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

}  // namespace
