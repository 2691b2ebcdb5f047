#pragma once
// The main window's event loop, one pass at a time. The decisions live here, apart from the
// widgets: the loop sees windows only through View, and the port enumeration, the search, the
// instructions window and the browser come in as Services, so that a test drives it pass by pass.
//
// Beyond the plain pass, three rules keep the record sound:
// - A result always wins: the no-answer test ("Error - the device was not found") applies only
//   once the scan's worker has ended and the search reported that it tried every combination
//   without a result, so a sensor found on the very last combination (Counter 5928) shows its
//   result.
// - Never two workers on the record: "Stop Scan" raises StopSearch and pauses the main thread for
//   half a second (scan or no scan), the time the search needs to reach its next flag test. A
//   worker still busy after the pause (a detection under way) keeps the flag raised, so that it
//   cannot scan on; the loop keeps passing, refuses "Start Scan", and resets the record on the
//   first pass after the worker has ended. After a result the flag is lowered only once the
//   worker has ended, for the same reason.
// - Leaving while a worker runs: see leave().

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ScanWorker.h"
#include "app/SensorLine.h"
#include "app/View.h"
#include "discovery/SupportFunctions.h"
#include "sensor/ClassDefinition.h"
#include "session/SensorFile.h"
#include "settings/Settings.h"

class QWidget;

namespace GUI {

class SensorWindow;

struct Services {
  // Device names of the serial ports present.
  std::function<std::vector<std::string>()> ports;
  // The search, run on the worker thread with the record; it tells how it ended.
  std::function<SupportFunctions::SearchOutcome(ClassDefinition::Sensor&)> search;
  // The installation's download pages, read when the instructions window opens.
  std::function<Settings::AppSettings()> pages;
  // Builds the instructions window showing `pages`, kept above `owner` (the main window).
  std::function<std::unique_ptr<View>(const Settings::AppSettings& pages, View& owner)>
      instructions;
  // Opens an address in the user's web browser; what it shows about that belongs to `from` (the
  // instructions window) and closes with it.
  std::function<void(const std::string& url, View& from)> openUrl;
  // The sensor window on `target`, shown; the loop keeps it until the user closes it. A fake may
  // return none.
  std::function<std::unique_ptr<SensorWindow>(const SensorTarget& target, View& owner)> openSensor;
  // Asks for a saved sensor file and reads it; no value when the user gave none or the file was
  // refused (the service tells the user why, in a window of its own).
  std::function<std::optional<SensorTarget>(View& owner)> chooseSensorFile;
  // The pause of "Stop Scan" between raising StopSearch and looking whether the worker has ended,
  // and the way the main thread spends it.
  std::chrono::milliseconds stopPause{500};
  std::function<void(std::chrono::milliseconds)> pause = [](std::chrono::milliseconds length) {
    std::this_thread::sleep_for(length);
  };
};

// The real ones: getComport (kept by a PortWatch), findMBSettings, Settings::load (defaults when
// the file is broken), manualLayout, openInBrowser, SensorWindow.
Services defaultServices();

// The settings the record's scan found, for the sensor window.
SensorTarget foundTarget(const ClassDefinition::Sensor& Device);
// The settings a saved file names: a sensor file (kvs-scan scan --save), a scan's --json output or
// a backup. A file of several sensors is refused, naming them. Throws std::runtime_error naming the
// file and what is wrong.
SensorTarget sensorFileTarget(const std::string& file);
// Every entry of such a file (at least one), with the same refusals.
std::vector<Work::FoundSensor> sensorFileEntries(const std::string& file);
// The settings of one entry of `file`. Throws std::runtime_error naming a setting it lacks.
SensorTarget entryTarget(const Work::FoundSensor& found, const std::string& file);
// Asks for such a file and opens it (openSensorFile).
std::optional<SensorTarget> chooseSensorFile(QWidget* owner);
// Reads `file`; of several sensors, the user chooses one in a list (SensorChoice). A file that
// cannot be used is refused in a message box; no value then, or when the user cancelled.
std::optional<SensorTarget> openSensorFile(QWidget* owner, const std::string& file);

class MainLoop {
 public:
  MainLoop(View& window, ClassDefinition::Sensor& Device, std::vector<std::string> comports,
           Services services = defaultServices());
  // Raises StopSearch and waits for a worker still running.
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // One pass: read the main window's next event (at most 100 ms) and act on it. False when the
  // user closed the main window.
  bool pass();

  // End of the program: if a worker still runs, the process ends here at once (std::_Exit after
  // flushing the output), because a normal return would run the destructors of the process-wide
  // link settings and of this record under the running worker; the system releases the serial
  // port with the process, and the converter's latency timer is put back before. Returns when no
  // worker runs.
  void leave();

  bool ScanInProgress() const { return ScanInProgress_; }
  bool OpenSecondWindow() const { return OpenSecondWindow_; }
  bool stopPending() const { return stopPending_; }
  bool workerRunning() const { return worker_.running(); }
  const std::vector<std::string>& comports() const { return comports_; }
  View* SecondWindow() const { return SecondWindow_.get(); }
  // The sensor windows open now.
  const std::vector<std::unique_ptr<SensorWindow>>& sensorWindows() const { return sensorWindows_; }
  // Whether "Open sensor…" opens a window now: a result on display and no scan holding the port.
  bool canOpenSensor() const;
  // Waits at most `limit` for the scan's worker to end; true when none runs.
  bool waitForWorker(std::chrono::milliseconds limit) const { return worker_.waitFor(limit); }

 private:
  void refreshPorts();
  void settleEndedWorker();
  void startScan(const std::string& port);
  bool resultReady() const;
  void showResult();
  void cancel();
  void finishCancel();
  bool noAnswer() const;
  void showNoAnswer();
  void openInstructions();
  void serveInstructions();
  void openSensor(const SensorTarget& target);
  void dropClosedSensorWindows();

  View& window_;
  ClassDefinition::Sensor& Device_;
  std::vector<std::string> comports_;
  Services services_;
  bool ScanInProgress_ = false;
  bool OpenSecondWindow_ = false;
  std::unique_ptr<View> SecondWindow_;
  Settings::AppSettings pages_;
  ScanWorker worker_;
  bool scanStarted_ = false;  // a worker was started since the last reset
  // How the current scan's search ended; written by the worker before it reports its end.
  std::shared_ptr<std::optional<SupportFunctions::SearchOutcome>> outcome_;
  bool resultShown_ = false;  // the current scan's result is on display
  bool stopPending_ = false;  // "Stop Scan" waits for the worker to end before the reset
  // "Open sensor…" asked while the result was shown but the scan's worker was still letting go
  // of the port: the window opens as soon as it has.
  bool openPending_ = false;
  std::vector<std::unique_ptr<SensorWindow>> sensorWindows_;
};

}  // namespace GUI
