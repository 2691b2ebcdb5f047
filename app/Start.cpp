#include <QApplication>
#include <memory>

#include "app/Elements.h"
#include "app/GUI.h"
#include "app/MainLoop.h"
#include "link/ConverterLatency.h"
#include "link/Modbus.h"

namespace GUI {

namespace {

// The ports at start-up. A list that cannot be read counts as no port at all.
std::vector<std::string> startupPorts() {
  std::vector<std::string> comports;
  try {
    comports = Modbus::getComport();
  } catch (...) {
    comports.clear();
  }
  if (comports.empty()) comports = {kNotConnected};
  return comports;
}

}  // namespace

void Start() {
  // A window sent SIGTERM (or SIGHUP, Ctrl-C in its terminal) during a scan puts the converter's
  // latency timer back before it ends.
  Modbus::giveBackLowLatencyOnSignals();
  static int argc = 1;
  static char name[] = "kvs-scanner";
  static char* argv[] = {name, nullptr};
  std::unique_ptr<QApplication> application;
  if (!QApplication::instance()) application = std::make_unique<QApplication>(argc, argv);
  // Windows end the loop through their events; the last one closing must not quit anything.
  QApplication::setQuitOnLastWindowClosed(false);
  const CursorBlinkLimit blinkLimit;

  std::vector<std::string> comports = startupPorts();
  std::unique_ptr<Window> window = SetLayout(comports);
  window->updateBar("PROGRESS_BAR", 0);
  ClassDefinition::Sensor Device("not yet defined", "not yet definded", 247);
  MainLoop loop(*window, Device, comports);
  while (loop.pass()) {
  }
  window->close();
  loop.leave();
}

}  // namespace GUI
