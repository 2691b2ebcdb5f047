#include "app/MainLoop.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QWidget>
#include <filesystem>
#include <stdexcept>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/Browser.h"
#include "app/GUI.h"
#include "discovery/LinePlan.h"
#include "app/SensorChoice.h"
#include "app/SensorWindow.h"
#include "common/Files.h"
#include "common/SystemText.h"
#include "common/Text.h"
#include "session/BackupFile.h"
#include "session/SensorFile.h"
#include "session/SessionSettings.h"
#include "discovery/SupportFunctions.h"
#include "link/ConverterLatency.h"
#include "link/Endpoint.h"
#include "link/Modbus.h"
#include "link/PortWatch.h"

namespace GUI {

using ClassDefinition::Sensor;

namespace {

// Bounds the wait for an event, so that counter, port list and worker state are polled even while
// the user does nothing.
constexpr int kReadTimeoutMs = 100;

}  // namespace

Services defaultServices() {
  Services services;
  // The list is walked again only when a device node comes or goes (link/PortWatch.h).
  services.ports = [watch = std::make_shared<Modbus::PortWatch>()] {
    return Modbus::getComport(*watch);
  };
  services.search = [](Sensor& Device) {
    // A network line whose framing is fixed (socket://, modbus-tcp://) is searched by address.
    SupportFunctions::SearchPlan plan;
    const std::string port = Device.Comport;
    if (!Modbus::Endpoint::problem(port))
      plan = SupportFunctions::planForLine(plan, Modbus::Endpoint::parse(port), false, false);
    return SupportFunctions::findMBSettings(Device, plan);
  };
  services.pages = downloadPages;
  services.instructions = [](const Settings::AppSettings& pages,
                             View& owner) -> std::unique_ptr<View> {
    return manualLayout(pages, dynamic_cast<QWidget*>(&owner));
  };
  services.openUrl = [](const std::string& url, View& from) {
    openInBrowser(url, desktopBrowser, dynamic_cast<QWidget*>(&from));
  };
  services.chooseSensorFile = [](View& owner) { return chooseSensorFile(dynamic_cast<QWidget*>(&owner)); };
  services.openSensor = [](const SensorTarget& target, View&) {
    auto window = std::make_unique<SensorWindow>(target);
    window->show();
    return window;
  };
  return services;
}

std::optional<SensorTarget> chooseSensorFile(QWidget* owner) {
  const QString file = QFileDialog::getOpenFileName(owner, "Open sensor file", QString(),
                                                    "Sensor files (*.json);;All files (*)");
  if (file.isEmpty()) return std::nullopt;
  return openSensorFile(owner, file.toStdString());
}

std::optional<SensorTarget> openSensorFile(QWidget* owner, const std::string& file) {
  try {
    const std::vector<Work::FoundSensor> entries = sensorFileEntries(file);
    std::size_t entry = 0;
    if (entries.size() > 1) {
      const auto chosen = chooseSensorEntry(owner, file, entries);
      if (!chosen) return std::nullopt;
      entry = *chosen;
    }
    return entryTarget(entries.at(entry), file);
  } catch (const std::exception& e) {
    QMessageBox::warning(owner, "Open sensor file", QString::fromStdString(Text::escapeControl(e.what())));
    return std::nullopt;
  }
}

std::vector<Work::FoundSensor> sensorFileEntries(const std::string& file) {
  const std::filesystem::path path = SystemText::pathFromUtf8(file);
  // The reader's own refusals first (not a regular file, too large, not a sensor file, no
  // sensor), each naming the file and the fix; then every entry of the file it accepted.
  Work::loadSensorFile(path, 1);
  std::vector<Work::FoundSensor> entries;
  try {
    entries = Work::parseSensorFile(Files::readRegularFile(path, Work::kMaxBackupFileBytes).bytes);
  } catch (const std::exception&) {
    entries.clear();
  }
  if (entries.empty())
    throw std::runtime_error("The sensor file " + Files::escapedPath(path) +
                             " changed while it was read; open it again.");
  return entries;
}

SensorTarget entryTarget(const Work::FoundSensor& found, const std::string& file) {
  const Work::ResolvedSensor resolved = Work::resolveSensor(found, {}, file);
  SensorTarget target;
  target.link = resolved.settings;
  target.dd = resolved.settings.dd;
  target.identity = found.identity;
  return target;
}

SensorTarget sensorFileTarget(const std::string& file) {
  // A sensor file of kvs-scan scan --save, a scan's --json output or a backup: the settings the
  // sensor answered on and its description.
  return entryTarget(Work::loadSensorFile(SystemText::pathFromUtf8(file), std::nullopt), file);
}

SensorTarget foundTarget(const Sensor& Device) {
  SensorTarget target;
  target.link = Device.linkSettings();
  // The scan's own time-out is cut to its pace; a person's work takes that of the tools.
  target.link.MBTimeout = Work::LinkSettings{}.MBTimeout;
  target.dd = Device.DDLocation.get();
  target.identity = Device.Device.get();
  return target;
}

MainLoop::MainLoop(View& window, Sensor& Device, std::vector<std::string> comports,
                   Services services)
    : window_(window),
      Device_(Device),
      comports_(std::move(comports)),
      services_(std::move(services)) {}

MainLoop::~MainLoop() {
  // Raised before the join, which would otherwise last until the search ended by itself.
  if (worker_.running()) Device_.StopSearch.store(1, std::memory_order_release);
  worker_.join();
}

bool MainLoop::pass() {
  const Event event = window_.read(kReadTimeoutMs);
  if (event.closed()) return false;

  refreshPorts();
  if (ScanInProgress_) {
    window_.update("ProgressInfo", "Scanning...");
    window_.updateBar("PROGRESS_BAR", Device_.Counter.load());
  }
  settleEndedWorker();

  if (event.is("StartScan") && !ScanInProgress_ && !stopPending_ && !worker_.running()) {
    auto port = event.values.find("COMPORT");
    startScan(port == event.values.end() ? std::string() : port->second);
  }

  if (resultReady())
    showResult();
  else if (event.is("StopScan"))
    cancel();

  if (noAnswer()) showNoAnswer();

  window_.update("CheckedAddress",
                 std::to_string(Device_.Counter.load()) + " / 5928 Addresses checked");

  if (event.is(kOpenSensorEvent) && resultShown_) openPending_ = true;
  if (!resultShown_) openPending_ = false;
  if (openPending_ && canOpenSensor()) {
    openPending_ = false;
    openSensor(foundTarget(Device_));
  }
  if (event.is(kOpenSensorFileEvent) && !OpenSecondWindow_ && services_.chooseSensorFile)
    if (const auto target = services_.chooseSensorFile(window_)) openSensor(*target);
  dropClosedSensorWindows();

  if (event.is("Instructions") && !OpenSecondWindow_) openInstructions();
  if (OpenSecondWindow_) serveInstructions();
  return true;
}

void MainLoop::refreshPorts() {
  try {
    const std::vector<std::string> previous = comports_;
    comports_ = services_.ports();
    if (comports_ != previous) window_.updateEntries("COMPORT", comports_);
  } catch (...) {
    // A port list that cannot be read now is read again on the next pass.
  }
}

// Work left for the moment the worker has ended: the reset of a "Stop Scan" that found it busy,
// or the lowering of the flag it raised with its result.
void MainLoop::settleEndedWorker() {
  if (worker_.running()) return;
  if (stopPending_) {
    finishCancel();
  } else if (resultShown_ && Device_.StopSearch.load(std::memory_order_acquire) == 1) {
    Device_.StopSearch.store(0);
  }
}

void MainLoop::startScan(const std::string& port) {
  Device_.Comport = port;
  // A 1 left here would pass for a result on the next pass.
  Device_.StopSearch.store(0);
  Device_.Counter.store(0);
  resetTXTOutput(window_, Device_);
  resultShown_ = false;
  scanStarted_ = true;
  // A fresh, empty outcome for each scan; it stays empty when the search throws, and noAnswer then
  // reports nothing.
  outcome_ = std::make_shared<std::optional<SupportFunctions::SearchOutcome>>();
  worker_.start([search = services_.search, &Device = Device_, outcome = outcome_] {
    *outcome = search(Device);
  });
  ScanInProgress_ = true;
}

bool MainLoop::resultReady() const {
  return !stopPending_ && !resultShown_ && Device_.StopSearch.load(std::memory_order_acquire) == 1;
}

void MainLoop::showResult() {
  writeTXTOutput(window_, Device_);
  window_.update("ProgressInfo", "Finished");
  window_.updateBar("PROGRESS_BAR", kCombinations);
  ScanInProgress_ = false;
  // Keeps the result from being shown again on later passes while a busy worker holds the flag at
  // 1; settleEndedWorker lowers it afterwards.
  resultShown_ = true;
  if (!worker_.running()) Device_.StopSearch.store(0);
}

void MainLoop::cancel() {
  Device_.StopSearch.store(1, std::memory_order_release);
  window_.update("ProgressInfo", "Canceled");
  window_.updateBar("PROGRESS_BAR", 0);
  services_.pause(services_.stopPause);
  ScanInProgress_ = false;
  resultShown_ = false;
  if (worker_.running()) {
    stopPending_ = true;  // finished by settleEndedWorker once the worker has ended
    return;
  }
  finishCancel();
}

// Call only once the worker has ended: this rewrites the record and lowers the flag that holds a
// busy search back. Clearing scanStarted_ keeps noAnswer quiet after a cancel.
void MainLoop::finishCancel() {
  Device_.Counter.store(0);
  resetTXTOutput(window_, Device_);
  Device_.StopSearch.store(0);
  stopPending_ = false;
  scanStarted_ = false;
}

bool MainLoop::noAnswer() const {
  if (!scanStarted_ || resultShown_ || stopPending_) return false;
  if (worker_.running()) return false;  // read before the flag: a result raised then is seen
  // The worker wrote the outcome before setting its done flag under the lock that running() takes,
  // so it can be read here without another lock.
  return Device_.StopSearch.load(std::memory_order_acquire) == 0 && outcome_ && *outcome_ &&
         (*outcome_)->end == SupportFunctions::SearchOutcome::End::Exhausted;
}

void MainLoop::showNoAnswer() {
  ScanInProgress_ = false;
  window_.normal();
  window_.update("TxtDevice", kNotFound);
  window_.update("ProgressInfo", "Finished");
  window_.updateBar("PROGRESS_BAR", kCombinations);
}

void MainLoop::openInstructions() {
  OpenSecondWindow_ = true;
  pages_ = services_.pages();
  SecondWindow_ = services_.instructions(pages_, window_);
  window_.disable();
}

void MainLoop::serveInstructions() {
  // Waits without a time limit, so while this window is open a pass lasts until its next event.
  const Event event = SecondWindow_->read(std::nullopt);
  if (event.is("DD")) {
    services_.openUrl(pages_.DDDownloadPage, *SecondWindow_);
  } else if (event.is("Driver")) {
    services_.openUrl(pages_.DriverDownloadPage, *SecondWindow_);
  } else if (event.closed()) {
    OpenSecondWindow_ = false;
    SecondWindow_->close();
    SecondWindow_.reset();
    window_.enable();
  }
}

bool MainLoop::canOpenSensor() const {
  return resultShown_ && !ScanInProgress_ && !stopPending_ && !worker_.running() &&
         !OpenSecondWindow_;
}

void MainLoop::openSensor(const SensorTarget& target) {
  // One window a port: the one open already comes to the front.
  for (const auto& open : sensorWindows_) {
    if (open->target().link.comport != target.link.comport) continue;
    open->raise();
    open->activateWindow();
    return;
  }
  if (!services_.openSensor) return;
  if (auto window = services_.openSensor(target, window_)) sensorWindows_.push_back(std::move(window));
}

void MainLoop::dropClosedSensorWindows() {
  std::erase_if(sensorWindows_, [](const auto& window) { return !window->isVisible(); });
}

void MainLoop::leave() {
  if (!worker_.running()) return;
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // The worker may hold the port with the converter's latency timer lowered: put it back.
  Modbus::giveBackLowLatency();
  std::_Exit(EXIT_SUCCESS);
}

}  // namespace GUI
