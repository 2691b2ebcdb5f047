// kvs-scanner-shots: drives the real windows through their states and saves pictures of them,
// for the documentation. Usage:
//   kvs-scanner-shots <out-dir> <answering-port> <silent-port>
// <answering-port> has a sensor that the scan finds; on <silent-port> nothing answers, so the
// scan is still running when its picture is taken. Run it under an X server (Xvfb) from a folder
// that holds the sensor's device description.

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <functional>
#include <iostream>

#include "app/GUI.h"
#include "app/MainLoop.h"
#include "app/SensorWindow.h"
#include "app/TitleBar.h"

namespace {

using namespace std::chrono_literals;

bool passUntil(GUI::MainLoop& loop, const std::function<bool()>& done,
               std::chrono::seconds limit = 120s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end || !loop.pass()) return false;
  }
  return true;
}

bool save(QWidget& window, const QDir& folder, const QString& name) {
  const QString path = folder.filePath(name);
  const bool saved = window.grab().save(path, "PNG");
  std::cout << (saved ? "saved " : "could not save ") << path.toStdString() << std::endl;
  return saved;
}

void startScan(GUI::Window& window, const std::string& port) {
  qobject_cast<QComboBox*>(window.element("COMPORT"))->setEditText(QString::fromStdString(port));
  qobject_cast<QPushButton*>(window.element("StartScan"))->click();
}

std::string status(const GUI::Window& window) {
  return qobject_cast<QLabel*>(window.element("ProgressInfo"))->text().toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: kvs-scanner-shots <out-dir> <answering-port> <silent-port>\n";
    return 2;
  }
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  const std::string answering = argv[2];
  const std::string silent = argv[3];

  auto window = GUI::SetLayout({GUI::kNotConnected});
  window->move(40, 40);
  ClassDefinition::Sensor Device("not yet defined", "not yet definded", 247);
  GUI::Services services = GUI::defaultServices();
  services.openUrl = [](const std::string&, GUI::View&) {};  // no browser while taking pictures
  GUI::MainLoop loop(*window, Device, {GUI::kNotConnected}, services);
  bool ok = true;

  for (int pass = 0; pass < 3; ++pass) loop.pass();
  ok = save(*window, folder, "main-window.png") && ok;

  startScan(*window, silent);
  ok = passUntil(loop, [&] { return Device.Counter >= 40; }) && ok;
  loop.pass();
  ok = save(*window, folder, "main-window-scanning.png") && ok;
  qobject_cast<QPushButton*>(window->element("StopScan"))->click();
  ok = passUntil(loop, [&] { return !loop.stopPending() && !loop.workerRunning(); }) && ok;

  startScan(*window, answering);
  ok = passUntil(loop, [&] { return status(*window) == "Finished"; }) && ok;
  ok = save(*window, folder, "main-window-result.png") && ok;

  // The sensor window on the found sensor: live values with their trend, the parameters, and a
  // review against a backup after one change.
  for (QAction* action : window->actions())
    if (action->objectName() == GUI::kOpenSensorAction) action->trigger();
  ok = passUntil(loop, [&] { return !loop.sensorWindows().empty(); }, 10s) && ok;
  if (!loop.sensorWindows().empty()) {
    GUI::SensorWindow& sensor = *loop.sensorWindows().front();
    sensor.resize(980, 760);
    sensor.move(60, 60);
    ok = passUntil(loop, [&] { return sensor.lineOpen() && sensor.trend().points(0).size() >= 12; }, 60s) && ok;
    ok = save(sensor, folder, "sensor-window-live.png") && ok;
    auto* tabs = sensor.findChild<QTabWidget*>("sensorTabs");
    tabs->setCurrentIndex(1);
    sensor.edit("MB_CFG_DENSITYOFFSET", "0.25");
    ok = passUntil(loop, [&] { return sensor.unfinishedJobs() == 0; }, 20s) && ok;
    loop.pass();
    ok = save(sensor, folder, "sensor-window-parameters.png") && ok;
    QTemporaryDir files;
    const std::string backup = files.filePath("sensor.json").toStdString();
    sensor.edit("MB_CFG_DENSITYOFFSET", "1.5");
    sensor.startBackup(backup);
    ok = passUntil(loop, [&] { return !sensor.busy() && sensor.unfinishedJobs() == 0; }, 60s) && ok;
    sensor.edit("MB_CFG_DENSITYOFFSET", "0.25");
    sensor.startRestore(backup);
    ok = passUntil(loop, [&] { return !sensor.busy() && sensor.unfinishedJobs() == 0; }, 60s) && ok;
    loop.pass();
    ok = save(sensor, folder, "sensor-window-restore.png") && ok;
    sensor.close();
    loop.pass();
  }

  // The pass that opens the instructions window waits for its events: take the picture and close
  // it from a timer once it is up.
  auto* menuBar = qobject_cast<QMenuBar*>(window->element("-MENU-"));
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* manual = dynamic_cast<GUI::Window*>(loop.SecondWindow());
    if (!manual || !manual->isVisible()) return;
    poll.stop();
    QTimer::singleShot(300, [&, manual] {
      ok = save(*manual, folder, "instructions-window.png") && ok;
      manual->titleBar()->closeButton()->click();
    });
  });
  poll.start(20);
  menuBar->actions().front()->menu()->actions().front()->trigger();
  loop.pass();  // opens the window and serves its first event
  ok = loop.SecondWindow() == nullptr && ok;
  ok = passUntil(loop, [&] { return !loop.OpenSecondWindow() && window->isEnabled(); }) && ok;
  window->close();
  if (!ok) std::cerr << "kvs-scanner-shots: a state was not reached\n";
  return ok ? 0 : 1;
}
