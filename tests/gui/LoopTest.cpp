// The main loop pass by pass, with real windows and stand-ins for the ports, the search, the
// settings and the browser. The stand-in searches follow the search's contract on the record
// (Counter per combination, StopSearch tested before each, raised last with a result).

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <atomic>
#include <future>
#include <thread>

#include "GuiTestSupport.h"
#include "app/SensorWindow.h"
#include "app/TitleBar.h"

namespace {

using namespace GuiTest;
using namespace std::chrono_literals;
using ClassDefinition::Sensor;

// A gate a stand-in search waits at until the test opens it.
class Gate {
 public:
  // Opens for good and only once: a second set_value on the same promise throws std::future_error,
  // so a test that has to block a second time makes a new Gate.
  void open() { promise_.set_value(); }
  // Returns at once when the gate is already open, so it does not matter whether the worker or the
  // test gets there first.
  void wait() { future_.wait(); }

 private:
  std::promise<void> promise_;
  // Initialised from promise_, so it has to stay declared after it; get_future may be called only
  // once per promise, and share() lets wait() be called repeatedly.
  std::shared_future<void> future_ = promise_.get_future().share();
};

// Leaves the record as a search with a result does: address 3, 19200 baud, even parity, stop bits
// 1 and byte order 2, which the window shows as "ByteOrder: 2301".
void writeResult(Sensor& Device, int counter) {
  Device.Counter = counter;
  Device.Device = "RTA05 V2.03.00";
  Device.ConfigMB(3, 19200, "E", 1, 2, 0.04);
  Device.Exceptionmessage.append("Error - Failed to read StopBit ");
  // Raised last and with release order, so that a thread that sees the flag with an acquire load
  // also sees every field written above it.
  Device.StopSearch.store(1, std::memory_order_release);
}

// A view that counts the drop-down updates and passes everything to the real window.
class CountingView : public GUI::View {
 public:
  // Keeps only a reference, so the window has to outlive this view.
  explicit CountingView(GUI::Window& window) : window_(window) {}
  GUI::Event read(std::optional<int> timeoutMs) override { return window_.read(timeoutMs); }
  void update(const std::string& key, const std::string& text) override {
    window_.update(key, text);
  }
  void updateEntries(const std::string& key, const std::vector<std::string>& entries) override {
    ++entryUpdates;
    window_.updateEntries(key, entries);
  }
  void updateBar(const std::string& key, int count) override { window_.updateBar(key, count); }
  void normal() override { window_.normal(); }
  void disable() override { window_.disable(); }
  void enable() override { window_.enable(); }
  void close() override { window_.close(); }
  int entryUpdates = 0;

 private:
  GUI::Window& window_;
};

class MainLoopTest : public ::testing::Test {
 protected:
  MainLoopTest() {
    services_.ports = [this] {
      if (portsFail_) throw std::runtime_error("enumeration failed");
      return ports_;
    };
    // A stand-in search reports its end as the real one does: a result, every combination tried,
    // or stopped before.
    services_.search = [this](Sensor& Device) {
      // Counted before the body runs, so a test can see that a worker has started even while that
      // worker is held at a gate.
      ++searches_;
      search_(Device);
      SupportFunctions::SearchOutcome outcome;
      using End = SupportFunctions::SearchOutcome::End;
      outcome.attempts = Device.Counter.load();
      // The flag is tested before the count because a result on the last combination leaves both
      // set: writeResult(Device, 5928) counts as Found, while Counter 5928 with the flag at 0 is
      // Exhausted.
      outcome.end = Device.StopSearch.load() != 0                         ? End::Found
                    : outcome.attempts >= SupportFunctions::kCombinations ? End::Exhausted
                                                                          : End::Stopped;
      return outcome;
    };
    services_.pages = [] {
      Settings::AppSettings pages;
      pages.DriverDownloadPage = "https://drivers.example/drivers/";
      pages.DDDownloadPage = "https://dd.example/download/devicedescriptions/?lang=en";
      return pages;
    };
    services_.instructions = [](const Settings::AppSettings& pages,
                                GUI::View& owner) -> std::unique_ptr<GUI::View> {
      // The pointer form of the cast yields null for an owner that is not a widget instead of
      // throwing.
      return GUI::manualLayout(pages, dynamic_cast<QWidget*>(&owner));
    };
    services_.openUrl = [this](const std::string& url, GUI::View&) { opened_.push_back(url); };
    // The Stop pause is recorded, not slept: a worker that is busy stays busy through it.
    services_.pause = [this](std::chrono::milliseconds length) { pauses_.push_back(length); };
  }

  // Gives the drop-down and the loop the same starting list, so a first pass that finds the same
  // ports has nothing to update. The order matters: the view refers to the window, and the loop is
  // built on the view.
  void build(std::vector<std::string> initial) {
    window_ = GUI::SetLayout(initial);
    view_ = std::make_unique<CountingView>(*window_);
    loop_ = std::make_unique<GUI::MainLoop>(*view_, Device_, initial, services_);
  }

  // Clicks `key` and runs the pass that reads it.
  void passWith(const std::string& key) {
    click(*window_, key);
    // A failed ASSERT leaves only this helper, not the calling test, which goes on with its next
    // line.
    ASSERT_TRUE(loop_->pass());
  }
  // Gives the worker at most ten seconds. Tests that check the display afterwards run a pass
  // first, since it is the pass that brings the window up to date.
  void waitForWorker() { ASSERT_TRUE(loop_->waitForWorker(10s)); }
  std::string status() const { return text(*window_, "ProgressInfo"); }
  std::string counterLine() const { return text(*window_, "CheckedAddress"); }

  std::vector<std::string> ports_{"/dev/ttyA"};
  bool portsFail_ = false;
  std::function<void(Sensor&)> search_ = [](Sensor&) {};
  std::atomic<int> searches_{0};
  std::vector<std::string> opened_;
  std::vector<std::chrono::milliseconds> pauses_;
  GUI::Services services_;
  Sensor Device_{"not yet defined", "not yet definded", 247};
  std::unique_ptr<GUI::Window> window_;
  std::unique_ptr<CountingView> view_;
  // Declared last and so destroyed first, while the window, the view and the record it works on
  // still exist.
  std::unique_ptr<GUI::MainLoop> loop_;
};

TEST_F(MainLoopTest, StartShowsScanningAndAFurtherStartChangesNothing) {
  Gate gate;
  search_ = [&](Sensor& Device) {
    Device.Counter = 17;
    gate.wait();
  };
  build({"/dev/ttyA"});
  // The typed name is not in the list, which shows that Start takes the text of the box and not
  // the selected entry.
  combo(*window_)->setEditText("/dev/typed");
  passWith("StartScan");
  EXPECT_TRUE(loop_->ScanInProgress());
  EXPECT_EQ(Device_.Comport.get(), "/dev/typed");
  ASSERT_TRUE(passUntil(*loop_, [&] { return Device_.Counter == 17; }));
  // The count may reach 17 after the previous pass has drawn its values; one more pass makes sure
  // that 17 is on display.
  ASSERT_TRUE(loop_->pass());
  EXPECT_EQ(status(), "Scanning...");
  EXPECT_EQ(bar(*window_)->value(), 17);
  EXPECT_EQ(counterLine(), "17 / 5928 Addresses checked");

  passWith("StartScan");
  EXPECT_EQ(searches_, 1);
  EXPECT_EQ(Device_.Counter, 17);
  EXPECT_EQ(Device_.Comport.get(), "/dev/typed");
  EXPECT_EQ(status(), "Scanning...");
  gate.open();
  waitForWorker();
}

TEST_F(MainLoopTest, ResultShowsFullBarWithTheCombinationsTried) {
  search_ = [](Sensor& Device) { writeResult(Device, 17); };
  build({"/dev/ttyA"});
  passWith("StartScan");
  waitForWorker();
  ASSERT_TRUE(loop_->pass());
  EXPECT_EQ(status(), "Finished");
  // A result fills the bar to 5928 although only 17 combinations were tried; the counter line
  // keeps the real number.
  EXPECT_EQ(bar(*window_)->value(), 5928);
  EXPECT_EQ(counterLine(), "17 / 5928 Addresses checked");
  EXPECT_EQ(text(*window_, "TxtDevice"), "Found Device: RTA05 V2.03.00");
  EXPECT_EQ(text(*window_, "TxtComport"), "Comport: /dev/ttyA");
  EXPECT_EQ(text(*window_, "TxtAddress"), "Address: 3");
  EXPECT_EQ(text(*window_, "TxtBaudrate"), "Baudrate: 19200");
  EXPECT_EQ(text(*window_, "TxtParity"), "Parity: Even");
  EXPECT_EQ(text(*window_, "TxtStopBits"), "StopBits: 1");
  EXPECT_EQ(text(*window_, "TxtByteOrder"), "ByteOrder: 2301");
  EXPECT_EQ(text(*window_, "SpaceHolder4"), "Error - Failed to read StopBit ");
  EXPECT_FALSE(loop_->ScanInProgress());
  // The pass that shows the result also lowers the flag writeResult raised, so the next search
  // does not find it set.
  EXPECT_EQ(Device_.StopSearch, 0);
}

TEST_F(MainLoopTest, StopOnThePassThatFindsAResultShowsTheResult) {
  Gate gate;  // the result comes after the pass that started the scan
  search_ = [&](Sensor& Device) {
    gate.wait();
    writeResult(Device, 5);
  };
  build({"/dev/ttyA"});
  passWith("StartScan");
  // Makes sure the result is not yet on display, so the Stop click below and the result meet on
  // one and the same pass.
  ASSERT_EQ(text(*window_, "TxtDevice"), "Found Device: ");
  gate.open();
  waitForWorker();
  passWith("StopScan");
  EXPECT_EQ(status(), "Finished");
  EXPECT_EQ(text(*window_, "TxtDevice"), "Found Device: RTA05 V2.03.00");
  EXPECT_EQ(counterLine(), "5 / 5928 Addresses checked");
  // Every cancel goes through the pause service, so an empty list shows that the result took
  // precedence over the click.
  EXPECT_TRUE(pauses_.empty()) << "no cancel on that pass";
}

TEST_F(MainLoopTest, StopWithoutAScanCancelsAndClearsAnEarlierResult) {
  search_ = [](Sensor& Device) { writeResult(Device, 5); };
  build({"/dev/ttyA"});
  passWith("StartScan");
  waitForWorker();
  ASSERT_TRUE(loop_->pass());
  ASSERT_EQ(status(), "Finished");

  passWith("StopScan");
  EXPECT_EQ(status(), "Canceled");
  EXPECT_EQ(bar(*window_)->value(), 0);
  EXPECT_EQ(counterLine(), "0 / 5928 Addresses checked");
  expectCaptionsOnly(*window_);
  EXPECT_EQ(Device_.Exceptionmessage.get(), "");
  EXPECT_EQ(Device_.StopSearch, 0);
  // The worker had already ended, so there is nothing to wait for and the reset is done on the
  // same pass.
  EXPECT_FALSE(loop_->stopPending());
  EXPECT_EQ(pauses_, (std::vector<std::chrono::milliseconds>{500ms}))
      << "the main thread pauses half a second, scan or no scan";
}

TEST_F(MainLoopTest, NoAnswerStateHoldsUntilTheNextStart) {
  search_ = [](Sensor& Device) { Device.Counter = 5928; };
  build({"/dev/ttyA"});
  passWith("StartScan");
  waitForWorker();
  for (int pass = 0; pass < 3; ++pass) {
    // Minimized anew before each pass; otherwise only the first round would show that a pass
    // restores the window.
    window_->showMinimized();
    ASSERT_TRUE(loop_->pass());
    EXPECT_EQ(text(*window_, "TxtDevice"), "Error - the device was not found");
    EXPECT_EQ(status(), "Finished");
    EXPECT_EQ(bar(*window_)->value(), 5928);
    EXPECT_EQ(counterLine(), "5928 / 5928 Addresses checked");
    EXPECT_FALSE(loop_->ScanInProgress());
    EXPECT_FALSE(window_->isMinimized()) << "brought back on every pass";
  }
  for (const auto& [key, caption] : captions()) {
    if (key == "TxtDevice") continue;
    EXPECT_EQ(text(*window_, key), caption);
  }

  Gate gate;
  search_ = [&](Sensor& Device) {
    Device.Counter = 0;
    gate.wait();
  };
  passWith("StartScan");
  ASSERT_TRUE(passUntil(*loop_, [&] { return searches_ == 2; }));
  ASSERT_TRUE(loop_->pass());
  EXPECT_EQ(status(), "Scanning...");
  EXPECT_EQ(counterLine(), "0 / 5928 Addresses checked");
  EXPECT_EQ(text(*window_, "TxtDevice"), "Found Device: ");
  gate.open();
  waitForWorker();
}

// A sensor that answers on the last combination leaves Counter at 5928: the result is shown and
// never replaced by the no-answer text, neither while the detection runs nor afterwards.
TEST_F(MainLoopTest, AResultOnTheLastCombinationIsShown) {
  Gate detection;
  search_ = [&](Sensor& Device) {
    // From here until the gate opens the record looks just like an exhausted search: count 5928,
    // flag 0. Only the worker still running tells the two apart.
    Device.Counter = 5928;
    detection.wait();
    writeResult(Device, 5928);
  };
  build({"/dev/ttyA"});
  passWith("StartScan");
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_TRUE(loop_->pass());
    EXPECT_EQ(text(*window_, "TxtDevice"), "Found Device: ") << "detection under way";
    EXPECT_EQ(status(), "Scanning...");
  }
  detection.open();
  waitForWorker();
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_TRUE(loop_->pass());
    EXPECT_EQ(text(*window_, "TxtDevice"), "Found Device: RTA05 V2.03.00");
    EXPECT_EQ(status(), "Finished");
  }
  EXPECT_EQ(Device_.StopSearch, 0);
}

// "Stop Scan" during a detection that does not test the flag: the worker must not scan on, the
// record is reset only after it ended, and no second worker starts meanwhile.
TEST_F(MainLoopTest, StopWaitsForABusyWorkerBeforeTheResetAndTheNextStart) {
  Gate detection;
  std::atomic<bool> inDetection{false};
  std::atomic<int> afterDetection{0};
  search_ = [&](Sensor& Device) {
    Device.Counter = 0;
    for (int combination = 1; combination <= 5928; ++combination) {
      // Tested before each combination, as the real search does; this is the only place where this
      // worker notices a Stop.
      if (Device.StopSearch.load(std::memory_order_acquire) != 0) return;
      Device.Counter = combination;
      if (combination == 3) {
        inDetection = true;
        detection.wait();
      }
      // Stays 0 when the flag is still raised as the detection ends: the test at the top of the
      // loop then returns before combination 4.
      if (combination > 3) ++afterDetection;
      // Keeps an unstopped run going for at least 5.9 seconds (5928 times 1 ms), so a Stop has a
      // scan to interrupt.
      std::this_thread::sleep_for(1ms);
    }
  };
  build({"/dev/ttyA"});
  passWith("StartScan");
  ASSERT_TRUE(passUntil(*loop_, [&] { return inDetection.load(); }));

  passWith("StopScan");
  EXPECT_EQ(status(), "Canceled");
  EXPECT_EQ(bar(*window_)->value(), 0);
  EXPECT_TRUE(loop_->stopPending());
  EXPECT_EQ(pauses_.size(), 1u);
  // Lowering it now would let the worker pass its test at combination 4 and scan on over a record
  // that has been reset.
  EXPECT_EQ(Device_.StopSearch, 1) << "kept raised while the worker is busy";

  passWith("StartScan");
  EXPECT_EQ(searches_, 1) << "no second worker on the record";
  EXPECT_TRUE(loop_->workerRunning());

  detection.open();
  waitForWorker();
  EXPECT_EQ(afterDetection, 0) << "the stopped worker scanned on";
  // The reset that the Stop left open is made up for by the first pass after the worker's end.
  ASSERT_TRUE(loop_->pass());
  EXPECT_FALSE(loop_->stopPending());
  EXPECT_EQ(Device_.StopSearch, 0);
  EXPECT_EQ(counterLine(), "0 / 5928 Addresses checked");
  expectCaptionsOnly(*window_);

  search_ = [](Sensor& Device) { writeResult(Device, 9); };
  passWith("StartScan");
  waitForWorker();
  EXPECT_EQ(searches_, 2);
  ASSERT_TRUE(loop_->pass());
  EXPECT_EQ(text(*window_, "TxtDevice"), "Found Device: RTA05 V2.03.00");
}

// "Open sensor…" pressed while the result is on display but the scan's worker has not yet let go
// of the port opens the window as soon as it has, once, instead of being dropped.
TEST_F(MainLoopTest, OpenSensorWhileTheWorkerStillEndsOpensOnceItHasEnded) {
  Gate release;
  search_ = [&](Sensor& Device) {
    // Raises the flag, so the result can be shown, while the wait that follows keeps the worker
    // running.
    writeResult(Device, 9);
    release.wait();
  };
  std::vector<int> opened;
  services_.openSensor = [&](const GUI::SensorTarget& target,
                             GUI::View&) -> std::unique_ptr<GUI::SensorWindow> {
    opened.push_back(target.link.MBadress);
    // No window is needed here; the list of addresses alone tells how often, and for which sensor,
    // the loop asked for one.
    return nullptr;
  };
  build({"/dev/ttyA"});
  passWith("StartScan");
  ASSERT_TRUE(passUntil(*loop_, [&] { return text(*window_, "TxtAddress") == "Address: 3"; }));
  ASSERT_TRUE(loop_->workerRunning());
  auto* open = window_->findChild<QAction*>(GUI::kOpenSensorAction);
  ASSERT_NE(open, nullptr);
  open->trigger();
  ASSERT_TRUE(loop_->pass());
  EXPECT_TRUE(opened.empty()) << "opened while the worker still holds the port";

  release.open();
  waitForWorker();
  ASSERT_TRUE(loop_->pass());
  EXPECT_EQ(opened, std::vector<int>{3});
  // A further pass shows that the remembered request is used up once served, even though the
  // service returned no window.
  ASSERT_TRUE(loop_->pass());
  EXPECT_EQ(opened.size(), 1u) << "opened twice";
}

TEST_F(MainLoopTest, StopOfAWorkerThatSeesTheFlagResetsOnTheSamePass) {
  search_ = [](Sensor& Device) {
    while (Device.StopSearch.load(std::memory_order_acquire) == 0) {
      Device.Counter = Device.Counter + 1;
      std::this_thread::sleep_for(1ms);
    }
  };
  // The worker reaches its flag test within the pause.
  services_.pause = [this](std::chrono::milliseconds) { EXPECT_TRUE(loop_->waitForWorker(10s)); };
  build({"/dev/ttyA"});
  passWith("StartScan");
  ASSERT_TRUE(passUntil(*loop_, [&] { return Device_.Counter > 2; }));
  passWith("StopScan");
  EXPECT_FALSE(loop_->workerRunning());
  EXPECT_FALSE(loop_->stopPending());
  EXPECT_EQ(Device_.StopSearch, 0);
  EXPECT_EQ(counterLine(), "0 / 5928 Addresses checked");
}

TEST_F(MainLoopTest, PortListFollowsThePortsWithinOnePass) {
  build({"/dev/ttyA"});
  ASSERT_TRUE(loop_->pass());
  EXPECT_EQ(view_->entryUpdates, 0) << "an unchanged list leaves the drop-down alone";

  ports_ = {"/dev/ttyA", "/dev/ttyB"};
  ASSERT_TRUE(loop_->pass());
  EXPECT_EQ(combo(*window_)->count(), 2);
  EXPECT_EQ(combo(*window_)->itemText(1), "/dev/ttyB");
  EXPECT_EQ(combo(*window_)->currentText(), "/dev/ttyA");

  ports_ = {"/dev/ttyB"};
  ASSERT_TRUE(loop_->pass());
  EXPECT_EQ(combo(*window_)->count(), 1);
  EXPECT_EQ(combo(*window_)->itemText(0), "/dev/ttyB");
  // Three passes with a working port list but only two changes: one port added, then one removed.
  EXPECT_EQ(view_->entryUpdates, 2);

  portsFail_ = true;
  // Set by hand with no scan running; seeing 4 on display proves that the pass reached the counter
  // after the port listing threw.
  Device_.Counter = 4;
  ASSERT_TRUE(loop_->pass());
  EXPECT_EQ(counterLine(), "4 / 5928 Addresses checked") << "the pass goes on after a failure";
  EXPECT_EQ(combo(*window_)->count(), 1);
}

TEST_F(MainLoopTest, NotConnectedGivesWayToAnEmptyListOnTheFirstPass) {
  ports_ = {};
  // The placeholder counts as an entry, so it differs from the empty port list and the first pass
  // replaces it.
  build({"Not Connected"});
  ASSERT_EQ(combo(*window_)->count(), 1);
  ASSERT_TRUE(loop_->pass());
  EXPECT_EQ(combo(*window_)->count(), 0);
  EXPECT_EQ(combo(*window_)->currentText(), "Not Connected") << "the refresh sets no text";
  EXPECT_TRUE(loop_->comports().empty());
}

TEST_F(MainLoopTest, ClosingTheMainWindowEndsTheLoop) {
  build({"/dev/ttyA"});
  ASSERT_TRUE(loop_->pass());
  window_->titleBar()->closeButton()->click();
  // passWith cannot be used here, as it expects the pass to return true.
  EXPECT_FALSE(loop_->pass());
}

TEST_F(MainLoopTest, InstructionsWindowServesOneEventPerPass) {
  build({"/dev/ttyA"});
  auto* menuBar = qobject_cast<QMenuBar*>(window_->element("-MENU-"));
  QAction* instructions = menuBar->actions().front()->menu()->actions().front();

  // A pass with the window open waits for its next event: press `key` once the pass waits.
  auto press = [this](const char* key) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [this, key, timer] {
      auto* manual = dynamic_cast<GUI::Window*>(loop_->SecondWindow());
      if (!manual) return;  // the pass has not built it yet
      click(*manual, key);
      timer->stop();
      // Deleted later and not at once, because this code runs inside the timer's own signal.
      timer->deleteLater();
    });
    timer->start(5);
  };
  instructions->trigger();
  press("DD");
  ASSERT_TRUE(loop_->pass());
  EXPECT_TRUE(loop_->OpenSecondWindow());
  EXPECT_FALSE(window_->isEnabled());
  EXPECT_EQ(opened_,
            (std::vector<std::string>{"https://dd.example/download/devicedescriptions/?lang=en"}));

  press("Driver");
  ASSERT_TRUE(loop_->pass());
  press("Driver");
  ASSERT_TRUE(loop_->pass());
  EXPECT_EQ(opened_.size(), 3u);
  EXPECT_EQ(opened_[1], "https://drivers.example/drivers/");
  EXPECT_EQ(opened_[2], "https://drivers.example/drivers/");
  auto* manual = dynamic_cast<GUI::Window*>(loop_->SecondWindow());
  ASSERT_NE(manual, nullptr);
  EXPECT_TRUE(manual->isVisible()) << "the window stays open";

  // A second "Instructions" while it is open builds no second window.
  instructions->trigger();
  press("DD");
  ASSERT_TRUE(loop_->pass());
  EXPECT_EQ(loop_->SecondWindow(), manual);

  // The window already exists, so a single shot is enough; it fires once the pass processes
  // events.
  QTimer::singleShot(0, [manual] { manual->titleBar()->closeButton()->click(); });
  ASSERT_TRUE(loop_->pass());
  EXPECT_FALSE(loop_->OpenSecondWindow());
  EXPECT_EQ(loop_->SecondWindow(), nullptr);
  EXPECT_TRUE(window_->isEnabled());
  // Still the four clicks DD, Driver, Driver and DD: closing the window opens no page.
  EXPECT_EQ(opened_.size(), 4u);
}

TEST_F(MainLoopTest, TheProgramsInstructionsWindowBelongsToTheMainWindow) {
  build({"/dev/ttyA"});
  const GUI::Services real = GUI::defaultServices();
  std::unique_ptr<GUI::View> manual = real.instructions(services_.pages(), *window_);
  auto* shown = dynamic_cast<GUI::Window*>(manual.get());
  ASSERT_NE(shown, nullptr);
  // A widget has no window handle until its native window is created, so this has to hold before
  // the parent is compared.
  ASSERT_NE(shown->windowHandle(), nullptr);
  EXPECT_EQ(shown->windowHandle()->transientParent(), window_->windowHandle());
  EXPECT_NE(text(*shown, "Manual").find("https://dd.example/download/devicedescriptions/?lang=en"),
            std::string::npos);
}

TEST(ResultDisplay, MapsByteOrderParityAndStopBits) {
  auto window = GUI::SetLayout({"/dev/ttyA"});
  Sensor Device("not yet defined", "/dev/ttyA", 247);
  struct Case {
    Modbus::ByteOrderValue byteOrder;
    std::string parity;
    Modbus::StopBitsValue stopBits;
    const char* byteOrderShown;
    const char* parityShown;
    const char* stopBitsShown;
  };
  // Byte orders 0 to 3 each have their own text; 4, -1 and a string fall outside. Parity is
  // case-sensitive: "E" reads Even, "e" does not.
  const std::vector<Case> cases{
      {0, "O", 1, "ByteOrder: 3210", "Parity: Odd", "StopBits: 1"},
      {1, "E", 2, "ByteOrder: 0123", "Parity: Even", "StopBits: 2"},
      {2, "N", 1, "ByteOrder: 2301", "Parity: None", "StopBits: 1"},
      {3, "E", 1, "ByteOrder: 1032", "Parity: Even", "StopBits: 1"},
      {4, "e", 1, "ByteOrder: Not valid!", "Parity: Not valid!", "StopBits: 1"},
      {-1, "", 1, "ByteOrder: Not valid!", "Parity: Not valid!", "StopBits: 1"},
      {std::string("Not valid"), "X", std::string("Not valid!"), "ByteOrder: Not valid!",
       "Parity: Not valid!", "StopBits: Not valid!"},
  };
  // Window and record are reused, so each case also shows that the texts of the one before are
  // overwritten.
  for (const Case& c : cases) {
    Device.ByteOrder = c.byteOrder;
    Device.Parity = c.parity;
    Device.StopBits = c.stopBits;
    GUI::writeTXTOutput(*window, Device);
    EXPECT_EQ(text(*window, "TxtByteOrder"), c.byteOrderShown);
    EXPECT_EQ(text(*window, "TxtParity"), c.parityShown);
    EXPECT_EQ(text(*window, "TxtStopBits"), c.stopBitsShown);
  }
}

TEST(ResultDisplay, ErrorNotesKeepTheirLineBreaks) {
  auto window = GUI::SetLayout({"/dev/ttyA"});
  Sensor Device("not yet defined", "/dev/ttyA", 247);
  const std::string notes = "Error - Failed to read ByteOrder\nError - Failed to read StopBit ";
  Device.Exceptionmessage = notes;
  GUI::writeTXTOutput(*window, Device);
  QLabel* noteLabel = label(*window, "SpaceHolder4");
  EXPECT_EQ(noteLabel->text().toStdString(), notes);
  // Lets the layout take in the new text; the label's size is only meaningful after that.
  QCoreApplication::processEvents();
  EXPECT_GE(noteLabel->height(), 2 * noteLabel->fontMetrics().lineSpacing()) << "two lines";
  EXPECT_GE(noteLabel->width(),
            noteLabel->fontMetrics().horizontalAdvance("Error - Failed to read ByteOrder"));

  // Clears both sides: the labels go back to their captions and the notes in the record are
  // emptied.
  GUI::resetTXTOutput(*window, Device);
  expectCaptionsOnly(*window);
  EXPECT_EQ(Device.Exceptionmessage.get(), "");
}

}  // namespace
