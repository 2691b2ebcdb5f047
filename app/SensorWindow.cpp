/*
 * Shows one sensor and lets a person watch, edit, back up, restore and re-address it while the
 * window stays responsive. An action checks its flags and posts a job to the worker, where
 * SensorLine does the talking; back() then queues the result, as a copy, for a handler on the
 * window's thread. opened_ bars jobs while no line is open, busy_ admits one long operation at a
 * time, and filling_ tells the program's own cell changes from a person's edits. Restores and
 * settings changes take two steps, a plan and its confirmation, and the plan itself stays in the
 * line.
 */
#include "app/SensorWindow.h"

#include <QChart>
#include <QCheckBox>
#include <QListWidget>
#include <QSpinBox>
#include <QChartView>
#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <map>

#include "app/SensorWorker.h"
#include "discovery/SupportFunctions.h"
#include "link/Link.h"
#include "common/Files.h"
#include "common/Numbers.h"
#include "common/SystemText.h"
#include "common/Text.h"

namespace GUI {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// The order is that of the tree's header labels in buildParameters and of the texts given to each
// item in onOpened; the three change together. The kId cell also carries the row number in
// parameters_ as user data.
enum Column { kId, kName, kValue, kMin, kMax, kWritable, kResult };

// Runs `call` on the window's thread, unless the window has gone by then.
template <class Call>
void back(QObject* to, Call call) {
  // Queued, so the worker goes on without waiting for the window, and calls from one job run here
  // in the order they were made. The call must own what it uses, because the job's locals may be
  // gone when it runs.
  QMetaObject::invokeMethod(to, std::move(call), Qt::QueuedConnection);
}

}  // namespace

std::string settingsText(const Modbus::LinkSettings& link) {
  return link.comport + ", " + Move::describe(link);
}

SensorWindow::SensorWindow(const SensorTarget& target, QWidget* parent)
    : QWidget(parent, Qt::Window), target_(target) {
  // Closing hides the window and leaves the object to its owner; closeEvent lets go of the line,
  // and the destructor copes with a worker that is already gone.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setObjectName("sensorWindow");
  setWindowTitle(q(std::string(kSensorWindowTitle) + " - " + Text::escapeControl(target.link.comport)));
  build();
  restoreGeometryFromSettings();

  // This sets the interval without starting the timer. The first start is in onOpened, once there
  // is a line to read.
  liveTimer_.setInterval(kLiveIntervalMs);
  connect(&liveTimer_, &QTimer::timeout, this, &SensorWindow::liveRound);

  startLine();
}

// Starts a worker whose callback reports how the opening went. The callback runs on the worker's
// thread, so it touches no widget: it copies the two lists out of the line and hands them to
// onOpened on the window's thread.
void SensorWindow::startLine() {
  worker_ = std::make_unique<SensorWorker>(target_, [this](SensorLine* line, const std::string& failure) {
    // On the worker: what the window needs of the line, as values.
    std::vector<ParameterInfo> parameters;
    std::vector<std::size_t> live;
    // Without a line both lists stay empty, and onOpened goes by the failure text.
    if (line) {
      parameters = line->parameters();
      live = line->processValues();
    }
    // The lambda is mutable so that the captured lists can be moved on into onOpened; in a const
    // lambda std::move would copy them.
    back(this, [this, failure, parameters = std::move(parameters), live = std::move(live)]() mutable {
      onOpened(failure, std::move(parameters), std::move(live));
    });
  });
}

// Ends the present line and starts another at the settings `at`. It runs on the window's thread,
// after the move's job has handed over its result, so the reset does not wait for the job that
// asked for it.
void SensorWindow::reopenAt(const Modbus::LinkSettings& at) {
  liveTimer_.stop();
  opened_ = false;
  // A round still pending with the old worker may bring no answer. Were the flag left set,
  // liveRound would return at once from then on and the live values would stand still.
  liveQueued_ = false;
  worker_.reset();  // lets go of the port before the line opens again
  // The timeout belongs to this window, not to the sensor, so it is carried over while the other
  // settings come from `at`.
  const double timeout = target_.link.MBTimeout;
  target_.link = at;
  target_.link.MBTimeout = timeout;
  settings_->setText(q(Text::escapeControl(settingsText(target_.link))));
  serial_->setText("...");
  byteOrder_->setText("...");
  status_->setText("Opening the port...");
  startLine();
}

// The worker goes first, while the rest of the object still stands: a job under way holds `this`
// and passes it to back().
SensorWindow::~SensorWindow() {
  liveTimer_.stop();
  worker_.reset();  // waits for the job under way, then releases the port
}

// Zero once the window was closed, as closeEvent drops the worker.
std::size_t SensorWindow::unfinishedJobs() const { return worker_ ? worker_->unfinished() : 0; }

// Closing ends the line and the CSV log, not just the view. Resetting the worker waits for the job
// under way, as in the destructor, so closing during a long operation can take a while.
void SensorWindow::closeEvent(QCloseEvent* event) {
  saveGeometryToSettings();
  liveTimer_.stop();
  worker_.reset();
  log_.reset();
  // Goes false together with the worker, so that the actions that test opened_ return before they
  // use the empty pointer.
  opened_ = false;
  QWidget::closeEvent(event);
}

void SensorWindow::build() {
  auto* layout = new QVBoxLayout(this);
  buildHeader(*layout);
  layout->addWidget(buildAccess());
  // The order of the tabs counts: beginLong brings up index 2, the backup page. A tab put in
  // before it means changing that number too.
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("sensorTabs");
  tabs_->addTab(buildLive(), "&Live values");
  QWidget* parameters = buildParameters();
  tabs_->addTab(parameters, "&Parameters");
  tabs_->addTab(buildBackup(), "&Backup and restore");
  tabs_->addTab(buildSettingsChange(), "Change se&ttings");
  layout->addWidget(tabs_, 1);
  // Ctrl+F: the parameters' filter, from anywhere in the window.
  auto* find = new QShortcut(QKeySequence::Find, this);
  // `parameters` is the page itself, so the shortcut does not depend on the tab's index. Selecting
  // the old filter lets the next key typed replace it.
  connect(find, &QShortcut::activated, this, [this, parameters] {
    tabs_->setCurrentWidget(parameters);
    filter_->setFocus(Qt::ShortcutFocusReason);
    filter_->selectAll();
  });
  status_ = new QLabel("Opening the port...", this);
  status_->setObjectName("lineStatus");
  status_->setWordWrap(true);
  layout->addWidget(status_);
}

void SensorWindow::buildHeader(QVBoxLayout& layout) {
  auto* header = new QGroupBox("Sensor", this);
  auto* form = new QFormLayout(header);
  // Takes the label pointer by reference, because it fills the member that onHeader and reopenAt
  // later write to. The callers escape control characters in the texts that come from the target.
  const auto add = [&](QLabel*& label, const char* name, const char* caption, const std::string& text) {
    label = new QLabel(q(text), header);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(caption, label);
  };
  add(identity_, "identity", "Identity:", Text::escapeControl(target_.identity));
  add(serial_, "serialNumber", "Serial number:", "...");
  add(settings_, "settings", "Settings:", Text::escapeControl(settingsText(target_.link)));
  add(description_, "description", "Description:", Text::escapeControl(target_.dd));
  add(byteOrder_, "byteOrder", "Byte order:", "...");
  byteOrder_->setWordWrap(true);
  layout.addWidget(header);
}

QWidget* SensorWindow::buildAccess() {
  auto* box = new QGroupBox("Access level", this);
  auto* row = new QHBoxLayout(box);
  level_ = new QComboBox(box);
  level_->setObjectName("accessLevel");
  level_->addItem("Service", "Service");
  // The caption is for people and the data is what SensorLine::enterLevel gets. The data keeps the
  // spelling that function's declaration names, so correcting it here alone would break the match.
  level_->addItem("Maintenance", "Maintenace");
  code_ = new QLineEdit(box);
  code_->setObjectName("accessCode");
  code_->setEchoMode(QLineEdit::Password);
  code_->setPlaceholderText("code (empty: from the settings)");
  auto* enter = new QPushButton("&Enter level", box);
  enter->setObjectName("enterLevel");
  levelResult_ = new QLabel(box);
  levelResult_->setObjectName("levelResult");
  row->addWidget(level_);
  row->addWidget(code_, 1);
  row->addWidget(enter);
  row->addWidget(levelResult_, 2);
  connect(enter, &QPushButton::clicked, this, &SensorWindow::enterLevel);
  connect(code_, &QLineEdit::returnPressed, this, &SensorWindow::enterLevel);
  return box;
}

QWidget* SensorWindow::buildLive() {
  auto* page = new QWidget(this);
  auto* layout = new QVBoxLayout(page);
  auto* split = new QSplitter(Qt::Vertical, page);
  liveTable_ = new QTableWidget(0, 3, split);
  liveTable_->setObjectName("liveValues");
  liveTable_->setHorizontalHeaderLabels({"Parameter", "Value", "Read"});
  liveTable_->horizontalHeader()->setStretchLastSection(true);
  liveTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  liveTable_->verticalHeader()->hide();
  liveTable_->setTabKeyNavigation(false);  // Tab goes on to the next control; arrows move in it

  chart_ = new QChart();
  chart_->setTitle("Last 10 minutes");
  timeAxis_ = new QDateTimeAxis(chart_);
  timeAxis_->setFormat("HH:mm:ss");
  valueAxis_ = new QValueAxis(chart_);
  chart_->addAxis(timeAxis_, Qt::AlignBottom);
  chart_->addAxis(valueAxis_, Qt::AlignLeft);
  // The chart must own both the axes and the series before attachAxis can join them, hence the
  // order of these lines.
  series_ = new QLineSeries(chart_);
  chart_->addSeries(series_);
  series_->attachAxis(timeAxis_);
  series_->attachAxis(valueAxis_);
  chart_->legend()->hide();
  auto* view = new QChartView(chart_, split);
  view->setObjectName("trend");
  view->setRenderHint(QPainter::Antialiasing);
  view->setMinimumHeight(200);
  view->setFocusPolicy(Qt::NoFocus);  // a picture: nothing to do there with the keyboard
  split->addWidget(liveTable_);
  split->addWidget(view);
  split->setStretchFactor(1, 2);
  // Choosing another row redraws from the points already kept. This works while paused too, when
  // onLive leaves the chart alone.
  connect(liveTable_, &QTableWidget::currentCellChanged, this, [this] { drawTrend(); });
  layout->addWidget(split, 1);

  auto* buttons = new QHBoxLayout;
  pause_ = new QPushButton("P&ause", page);
  pause_->setObjectName("pause");
  logButton_ = new QPushButton("Log to &CSV...", page);
  logButton_->setObjectName("logCsv");
  buttons->addWidget(pause_);
  buttons->addWidget(logButton_);
  auto* copy = new QPushButton("C&opy values", page);
  copy->setObjectName("copyValues");
  buttons->addWidget(copy);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  connect(pause_, &QPushButton::clicked, this, &SensorWindow::togglePause);
  connect(logButton_, &QPushButton::clicked, this, &SensorWindow::chooseLogFile);
  connect(copy, &QPushButton::clicked, this, &SensorWindow::copyValues);
  return page;
}

QWidget* SensorWindow::buildParameters() {
  auto* page = new QWidget(this);
  auto* layout = new QVBoxLayout(page);
  auto* top = new QHBoxLayout;
  filter_ = new QLineEdit(page);
  filter_->setObjectName("filter");
  filter_->setPlaceholderText("Filter: identifier, name or group");
  filter_->setClearButtonEnabled(true);
  auto* readAll = new QPushButton("&Read all", page);
  readAll->setObjectName("readAll");
  top->addWidget(filter_, 1);
  top->addWidget(readAll);
  layout->addLayout(top);
  parameterTree_ = new QTreeWidget(page);
  parameterTree_->setObjectName("parameters");
  parameterTree_->setColumnCount(7);
  parameterTree_->setHeaderLabels({"Identifier", "Name", "Value", "Min", "Max", "Writable", "Result"});
  // Only the value is edited, whichever cell of its row is chosen: Enter, F2 or a double click
  // on a writable parameter opens its value.
  parameterTree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Opens the editor by hand, since the edit triggers are off. The editable flag, set in onOpened
  // for writable parameters, decides; group rows lack it, and the item is null when nothing is
  // current.
  const auto editValue = [this](QTreeWidgetItem* item) {
    if (item && (item->flags() & Qt::ItemIsEditable)) parameterTree_->editItem(item, kValue);
  };
  connect(parameterTree_, &QTreeWidget::itemActivated, this,
          [editValue](QTreeWidgetItem* item, int) { editValue(item); });
  // With the widget context the key acts while the tree itself has the focus, and not in the
  // filter or the other tabs. The two null arguments stand for slots given by connect instead.
  auto* editKey = new QShortcut(QKeySequence(Qt::Key_F2), parameterTree_, nullptr, nullptr,
                                Qt::WidgetShortcut);
  connect(editKey, &QShortcut::activated, this,
          [this, editValue] { editValue(parameterTree_->currentItem()); });
  layout->addWidget(parameterTree_, 1);
  connect(filter_, &QLineEdit::textChanged, this, &SensorWindow::applyFilter);
  connect(readAll, &QPushButton::clicked, this, &SensorWindow::readAllParameters);
  // This signal also comes when the program changes a cell, so code that fills cells sets filling_
  // around it.
  connect(parameterTree_, &QTreeWidget::itemChanged, this, &SensorWindow::onItemChanged);
  return page;
}

QWidget* SensorWindow::buildBackup() {
  auto* page = new QWidget(this);
  auto* layout = new QVBoxLayout(page);
  auto* buttons = new QHBoxLayout;
  // Makes one of the three file actions: ask for a file, then run the member function `chosen`
  // with it. `text` serves as the button's caption and as the dialog's title, and chooseFile cuts
  // its last three characters, so it has to end in three dots.
  const auto button = [&](const char* name, const char* text, void (SensorWindow::*chosen)(const std::string&),
                          bool save) {
    auto* b = new QPushButton(text, page);
    b->setObjectName(name);
    buttons->addWidget(b);
    // Listed so that beginLong and endLong can switch the three buttons together.
    longButtons_.push_back(b);
    connect(b, &QPushButton::clicked, this, [this, chosen, save, text] {
      const std::string file = chooseFile(save, text);
      // An empty name means the dialog was cancelled, and nothing is started.
      if (!file.empty()) (this->*chosen)(file);
    });
  };
  button("backup", "Back &up to a file...", &SensorWindow::startBackup, true);
  button("review", "Re&view against a backup...", &SensorWindow::startReview, false);
  button("restore", "Re&store a backup...", &SensorWindow::startRestore, false);
  buttons->addStretch(1);
  layout->addLayout(buttons);

  auto* running = new QHBoxLayout;
  progress_ = new QProgressBar(page);
  progress_->setObjectName("backupProgress");
  progress_->setRange(0, 1);
  progress_->setValue(0);
  cancel_ = new QPushButton("Cance&l", page);
  cancel_->setObjectName("cancelBackup");
  cancel_->setEnabled(false);
  running->addWidget(progress_, 1);
  running->addWidget(cancel_);
  layout->addLayout(running);
  // Goes to the worker directly instead of through post(): a posted job would wait behind the very
  // operation it is meant to stop.
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (worker_) worker_->cancel();
  });

  backupResult_ = new QLabel(page);
  backupResult_->setObjectName("backupResult");
  backupResult_->setWordWrap(true);
  backupResult_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(backupResult_);
  backupTable_ = new QTableWidget(0, 3, page);
  backupTable_->setObjectName("backupTable");
  backupTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  backupTable_->horizontalHeader()->setStretchLastSection(true);
  backupTable_->verticalHeader()->hide();
  backupTable_->setTabKeyNavigation(false);
  backupTable_->setHorizontalHeaderLabels({"Parameter", "On the sensor", "In the backup"});
  layout->addWidget(backupTable_, 1);

  auto* decide = new QHBoxLayout;
  auto* copyResult = new QPushButton("Copy t&he result", page);
  copyResult->setObjectName("copyBackupResult");
  decide->addWidget(copyResult);
  connect(copyResult, &QPushButton::clicked, this, &SensorWindow::copyBackupResult);
  confirm_ = new QPushButton("&Write the parameters", page);
  confirm_->setObjectName("confirmRestore");
  dropRestore_ = new QPushButton("Do &not restore", page);
  dropRestore_->setObjectName("dropRestore");
  // Hidden is more than looks here: confirmRestore takes a hidden button to mean that no plan is
  // on offer.
  confirm_->hide();
  dropRestore_->hide();
  decide->addStretch(1);
  decide->addWidget(confirm_);
  decide->addWidget(dropRestore_);
  layout->addLayout(decide);
  connect(confirm_, &QPushButton::clicked, this, &SensorWindow::confirmRestore);
  connect(dropRestore_, &QPushButton::clicked, this, &SensorWindow::dropRestore);
  return page;
}

QWidget* SensorWindow::buildSettingsChange() {
  auto* page = new QWidget(this);
  auto* layout = new QVBoxLayout(page);
  auto* form = new QFormLayout;
  newAddress_ = new QSpinBox(page);
  newAddress_->setObjectName("newAddress");
  newAddress_->setRange(Modbus::kLowestSlaveAddress, Modbus::kHighestSlaveAddress);
  newAddress_->setValue(target_.link.MBadress);
  newBaudrate_ = new QComboBox(page);
  newBaudrate_->setObjectName("newBaudrate");
  std::vector<int> rates;
  for (const auto& step : SupportFunctions::defaultBaudSteps()) rates.push_back(step.baudrate);
  // Sorted for the list, so the order in which defaultBaudSteps gives the rates does not matter
  // here.
  std::sort(rates.begin(), rates.end());
  for (const int rate : rates) newBaudrate_->addItem(QString::number(rate), rate);
  newBaudrate_->setCurrentIndex(newBaudrate_->findData(target_.link.baudrate));
  newParity_ = new QComboBox(page);
  newParity_->setObjectName("newParity");
  for (const char* parity : {"N", "E", "O"}) newParity_->addItem(parity, parity);
  newParity_->setCurrentIndex(newParity_->findData(q(target_.link.parity)));
  newStopBits_ = new QComboBox(page);
  newStopBits_->setObjectName("newStopBits");
  newStopBits_->addItem("1", 1);
  newStopBits_->addItem("2", 2);
  // The setting can hold something other than a whole number. Then no entry is chosen here and the
  // list stays on its first one; the byte order below is treated the same way.
  if (const int* stop = std::get_if<int>(&target_.link.stopbits))
    newStopBits_->setCurrentIndex(newStopBits_->findData(*stop));
  newByteOrder_ = new QComboBox(page);
  newByteOrder_->setObjectName("newByteOrder");
  for (int order = 0; order <= 3; ++order)
    newByteOrder_->addItem(QString::number(order) + " (" + Modbus::byteOrderLabel(order) + ")", order);
  if (const int* order = std::get_if<int>(&target_.link.byteorder))
    newByteOrder_->setCurrentIndex(newByteOrder_->findData(*order));
  form->addRow("&Address:", newAddress_);
  form->addRow("Baud &rate:", newBaudrate_);
  form->addRow("Pa&rity:", newParity_);
  form->addRow("Stop bi&ts:", newStopBits_);
  form->addRow("B&yte order:", newByteOrder_);
  serviceFirst_ = new QCheckBox("Enter the service access level first (the code from the settings)", page);
  serviceFirst_->setObjectName("serviceFirst");
  form->addRow(serviceFirst_);
  layout->addLayout(form);

  auto* buttons = new QHBoxLayout;
  auto* plan = new QPushButton("Show the &steps", page);
  plan->setObjectName("planMove");
  confirmMove_ = new QPushButton("&Change the settings", page);
  confirmMove_->setObjectName("confirmMove");
  confirmMove_->hide();
  buttons->addWidget(plan);
  buttons->addWidget(confirmMove_);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  moveResult_ = new QLabel(page);
  moveResult_->setObjectName("moveResult");
  moveResult_->setWordWrap(true);
  moveResult_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(moveResult_);
  moveLog_ = new QListWidget(page);
  moveLog_->setObjectName("moveLog");
  layout->addWidget(moveLog_, 1);
  // Puts into the target the fields that differ from the settings the window is on, and leaves the
  // others without a value. With the sensor at address 247 and 12 chosen, and nothing else
  // touched, the target holds address 12 alone.
  connect(plan, &QPushButton::clicked, this, [this] {
    Move::Target target;
    if (newAddress_->value() != target_.link.MBadress) target.address = newAddress_->value();
    if (newBaudrate_->currentData().toInt() != target_.link.baudrate)
      target.baudrate = newBaudrate_->currentData().toInt();
    if (newParity_->currentData().toString().toStdString() != target_.link.parity)
      target.parity = newParity_->currentData().toString().toStdString();
    // Compared as variants, so a setting that holds another alternative than int counts as
    // different and the value shown in the list becomes part of the target.
    if (Modbus::StopBitsValue{newStopBits_->currentData().toInt()} != target_.link.stopbits)
      target.stopbits = newStopBits_->currentData().toInt();
    if (Modbus::ByteOrderValue{newByteOrder_->currentData().toInt()} != target_.link.byteorder)
      target.byteorder = newByteOrder_->currentData().toInt();
    planChange(target);
  });
  connect(confirmMove_, &QPushButton::clicked, this, &SensorWindow::confirmChange);
  return page;
}

// First half of a settings change: has the line work out the steps and lists them. Nothing is
// written; the line keeps the plan for confirmChange.
void SensorWindow::planChange(const Move::Target& target) {
  if (!opened_ || busy_) return;
  // Set before the job is posted and cleared when its result arrives, so a second click in between
  // does nothing. It holds back plans, backups, reviews and restores, while edits, full reads and
  // access levels test opened_ alone and are still posted.
  busy_ = true;
  confirmMove_->hide();
  moveLog_->clear();
  moveResult_->setText("Planning...");
  worker_->post([this, target](SensorLine& line) {
    const MovePlan plan = line.planMove(target);
    back(this, [this, plan] {
      busy_ = false;
      if (!plan.failure.empty()) {
        moveResult_->setText(q(plan.failure + ". Nothing was written."));
        return;
      }
      moveLog_->addItem(q("From " + plan.from));
      moveLog_->addItem(q("to   " + plan.to));
      for (std::size_t i = 0; i < plan.steps.size(); ++i)
        moveLog_->addItem(q("step " + std::to_string(i + 1) + ": " + plan.steps[i]));
      for (const std::string& note : plan.notes) moveLog_->addItem(q("Note: " + note));
      // An empty list without a failure means there is nothing to change; the confirm button stays
      // hidden, so there is nothing to confirm.
      if (plan.steps.empty()) {
        moveResult_->setText("The sensor has these settings already.");
        return;
      }
      std::string text = "Change the settings in " + std::to_string(plan.steps.size()) +
                         (plan.steps.size() == 1 ? " step?" : " steps?");
      if (!plan.serviceOnly.empty()) {
        std::string ids;
        // Puts a comma before each identifier but the first: A and B give "A, B".
        for (const std::string& id : plan.serviceOnly) ids += (ids.empty() ? "" : ", ") + id;
        text += " The service access level is needed for " + ids + ".";
      }
      moveResult_->setText(q(text));
      confirmMove_->show();
      confirmMove_->setFocus();
    });
  });
}

// Second half: carries out the plan the line kept. The visible button stands for that plan, as
// planChange hides it on starting and shows it again when there are steps. isHidden is used
// because it does not depend on which tab is in front.
void SensorWindow::confirmChange() {
  if (!opened_ || busy_ || confirmMove_->isHidden()) return;
  busy_ = true;
  confirmMove_->hide();
  liveTimer_.stop();  // the line is the move's until it ends
  moveResult_->setText("Changing the settings...");
  // Read here because the job runs on another thread, where widgets must not be touched.
  const bool service = serviceFirst_->isChecked();
  worker_->post([this, service](SensorLine& line) {
    // The line calls this on the worker for each event. Every text is queued before the result
    // below, so the log is complete when the final message appears.
    const MoveResult result = line.move(service, [this](const std::string& text) {
      back(this, [this, text] { moveLog_->addItem(q(text)); });
    });
    back(this, [this, result] {
      busy_ = false;
      moveResult_->setText(q(result.message));
      // Either way the live rounds resume. If the sensor answers elsewhere, reopenAt opens a new
      // line and onOpened starts the timer; if it stayed, or was not found, the present line goes
      // on.
      if (result.foundAt && !(*result.foundAt == target_.link))
        reopenAt(*result.foundAt);  // the window follows the sensor
      else
        liveTimer_.start();
    });
  });
}

// Returns the chosen path, or an empty string if the dialog was cancelled. The title is made from
// the button's caption: "Back &up to a file..." becomes "Back up to a file".
std::string SensorWindow::chooseFile(bool save, const char* title) {
  QString caption = QString(title).remove('&');
  caption.chop(3);  // the "..."
  const QString filter = "Backups (*.json);;All files (*)";
  const QString file = save ? QFileDialog::getSaveFileName(this, caption, QString(), filter)
                            : QFileDialog::getOpenFileName(this, caption, QString(), filter);
  return file.toStdString();
}

// Puts the page into its running state; each call is paired with one of endLong, made when the
// result arrives. It also hides a pending restore question and empties the table, so old rows do
// not stand beside the new operation.
void SensorWindow::beginLong(const char* what) {
  busy_ = true;
  tabs_->setCurrentIndex(2);  // where its progress and result show
  for (QPushButton* b : longButtons_) b->setEnabled(false);
  confirm_->hide();
  dropRestore_->hide();
  cancel_->setEnabled(true);
  // A range of 0 to 0 makes the bar show activity without a percentage.
  progress_->setRange(0, 0);  // until the first step tells the total
  backupResult_->setText(what);
  backupTable_->setRowCount(0);
}

// Undoes beginLong whichever way the operation went; success, failure and cancellation differ in
// the text alone. The new range also ends the bar's busy display in case no progress came, and the
// value 1 of 1 shows it full.
void SensorWindow::endLong(const std::string& text) {
  busy_ = false;
  for (QPushButton* b : longButtons_) b->setEnabled(true);
  cancel_->setEnabled(false);
  progress_->setRange(0, 1);
  progress_->setValue(progress_->maximum());
  backupResult_->setText(q(text));
}

// Makes the function that the line calls on the worker after its steps. It merely queues the two
// numbers, and since they are queued before the job's result, a late one cannot overwrite the bar
// that endLong leaves.
ClassDefinition::ParameterProgress SensorWindow::progressToWindow() {
  return [this](std::size_t done, std::size_t total) {
    back(this, [this, done, total] {
      progress_->setRange(0, int(total));
      progress_->setValue(int(done));
    });
  };
}

// The pattern of the long operations: check the flags, show the running state, post the job, and
// end in a handler on the window's thread. The progress function is made here and moved into the
// job with the file name.
void SensorWindow::startBackup(const std::string& file) {
  if (!opened_ || busy_) return;
  beginLong("Backing up...");
  worker_->post([this, file, progress = progressToWindow()](SensorLine& line) {
    const Outcome outcome = line.backup(file, progress);
    back(this, [this, outcome] { endLong(outcome.text); });
  });
}

void SensorWindow::showChanges(const std::vector<ChangedRow>& rows) {
  // Columns and headings are set anew each time because onReport leaves the same table with two
  // columns.
  backupTable_->setColumnCount(3);
  backupTable_->setHorizontalHeaderLabels({"Parameter", "On the sensor", "In the backup"});
  backupTable_->setRowCount(int(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The table takes ownership of the items and deletes those they replace.
    backupTable_->setItem(int(i), 0, new QTableWidgetItem(q(rows[i].id)));
    backupTable_->setItem(int(i), 1, new QTableWidgetItem(q(rows[i].now)));
    backupTable_->setItem(int(i), 2, new QTableWidgetItem(q(rows[i].backup)));
  }
  backupTable_->resizeColumnsToContents();
}

void SensorWindow::startReview(const std::string& file) {
  if (!opened_ || busy_) return;
  beginLong("Reviewing...");
  worker_->post([this, file, progress = progressToWindow()](SensorLine& line) {
    auto [rows, failure] = line.review(file, progress);
    back(this, [this, rows = std::move(rows), failure] {
      // The rows are shown whatever the failure text says. In the message a failure comes first,
      // so an empty list after a failed review is not reported as a match.
      showChanges(rows);
      endLong(!failure.empty() ? failure
                               : rows.empty() ? "The sensor holds the backup's values."
                                              : parameterCount(rows.size()) + " differ from the backup.");
    });
  });
}

// First half of a restore: compares and lists, without writing. The line keeps the plan that
// confirmRestore later carries out.
void SensorWindow::startRestore(const std::string& file) {
  if (!opened_ || busy_) return;
  beginLong("Comparing with the backup...");
  worker_->post([this, file, progress = progressToWindow()](SensorLine& line) {
    const RestorePlan plan = line.planRestore(file, progress);
    back(this, [this, plan] { onPlan(plan); });
  });
}

// Ends the comparison in one of three ways: a failure with the refused values beneath it, nothing
// to do, or a question. The confirm buttons appear for the question alone.
void SensorWindow::onPlan(const RestorePlan& plan) {
  showChanges(plan.changes);
  if (!plan.failure.empty()) {
    std::string text = plan.failure;
    for (const std::string& refused : plan.refused) text += "\n" + refused;
    endLong(text);
    return;
  }
  if (plan.changes.empty()) {
    endLong("Nothing to restore: the sensor holds the backup's values.");
    return;
  }
  endLong(parameterCount(plan.changes.size()) +
          " would be written (the sensor's value, then the backup's). Write them?");
  // endLong has just enabled these, so this has to come after it. They stay off while the question
  // stands; dropRestore, or the endLong that follows a confirmed restore, enables them again.
  for (QPushButton* b : longButtons_) b->setEnabled(false);
  confirm_->setText(q("&Write " + parameterCount(plan.changes.size())));
  confirm_->show();
  dropRestore_->show();
  confirm_->setFocus();
}

// Works on the window alone. The plan remains in the line, but with confirm_ hidden confirmRestore
// refuses to run it until a new plan is shown.
void SensorWindow::dropRestore() {
  confirm_->hide();
  dropRestore_->hide();
  for (QPushButton* b : longButtons_) b->setEnabled(true);
  backupResult_->setText("Restore cancelled; nothing was written.");
}

// Passes no plan, because the line restores the one from its last planRestore. beginLong hides the
// button and sets busy_, so a second click cannot post the job twice.
void SensorWindow::confirmRestore() {
  if (!opened_ || busy_ || confirm_->isHidden()) return;
  beginLong("Restoring...");
  worker_->post([this, progress = progressToWindow()](SensorLine& line) {
    const RestoreReport report = line.restore(progress);
    back(this, [this, report] { onReport(report); });
  });
}

// Turns the report's three lists into one table, written ones first, and sums them up in the text.
// A value that read back differently keeps its "written" row and is named in the text below.
void SensorWindow::onReport(const RestoreReport& report) {
  backupTable_->setColumnCount(2);
  backupTable_->setHorizontalHeaderLabels({"Parameter", "Result"});
  std::vector<std::pair<std::string, std::string>> rows;
  for (const std::string& id : report.written) rows.emplace_back(id, "written");
  for (const auto& [id, why] : report.notWritten) rows.emplace_back(id, "not written: " + why);
  for (const std::string& id : report.notTried) rows.emplace_back(id, "not tried");
  backupTable_->setRowCount(int(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    backupTable_->setItem(int(i), 0, new QTableWidgetItem(q(rows[i].first)));
    backupTable_->setItem(int(i), 1, new QTableWidgetItem(q(rows[i].second)));
  }
  backupTable_->resizeColumnsToContents();
  std::string text;
  // A restore that did not start is told by its cause alone, without counts. Otherwise complete()
  // decides: five written, one refused and two left over give "Restore incomplete: 5 written, 1
  // not written, 2 not tried".
  if (!report.failure.empty()) {
    text = report.failure;
  } else if (report.complete()) {
    text = "Restored " + parameterCount(report.written.size()) + ".";
  } else {
    text = "Restore incomplete: " + std::to_string(report.written.size()) + " written, " +
           std::to_string(report.notWritten.size()) + " not written, " +
           std::to_string(report.notTried.size()) + " not tried";
    if (report.stopped) text += "; it stopped: " + *report.stopped;
    text += '.';
    for (const std::string& left : report.notRestored) text += "\nNot restored: " + left;
  }
  endLong(text);
  readAllParameters();  // the table shows what the sensor holds now
}

// Fills the window from a line that has just opened, for the first time or after reopenAt; the
// clearing below is for the second case. live_ holds indexes into parameters_, so the two are
// replaced together.
void SensorWindow::onOpened(const std::string& failure, std::vector<ParameterInfo> parameters,
                            std::vector<std::size_t> live) {
  // opened_ stays false, so the actions that test it remain without effect, and the timer is not
  // started.
  if (!failure.empty()) {
    status_->setText(q("The sensor cannot be opened: " + failure));
    return;
  }
  opened_ = true;
  parameterTree_->clear();
  parameters_ = std::move(parameters);
  live_ = std::move(live);
  // One empty series for each live row. It is set before the table below gets rows, because
  // selecting a row calls drawTrend, which looks up trend_, live_ and parameters_ by that row.
  trend_ = Trend(live_.size());

  liveTable_->setRowCount(static_cast<int>(live_.size()));
  for (std::size_t i = 0; i < live_.size(); ++i) {
    const ParameterInfo& info = parameters_[live_[i]];
    liveTable_->setItem(int(i), 0, new QTableWidgetItem(q(Text::escapeControl(info.id))));
    liveTable_->setItem(int(i), 1, new QTableWidgetItem("..."));
    liveTable_->setItem(int(i), 2, new QTableWidgetItem(""));
  }
  liveTable_->resizeColumnsToContents();
  if (!live_.empty()) liveTable_->selectRow(0);

  // Flags and data set on an item already in the tree raise itemChanged too; without the guard,
  // building the tree could look like a person's edit.
  filling_ = true;
  std::map<std::string, QTreeWidgetItem*> groups;
  items_.assign(parameters_.size(), nullptr);
  for (std::size_t row = 0; row < parameters_.size(); ++row) {
    const ParameterInfo& info = parameters_[row];
    // A reference to the map's entry, null at first sight of a group, so the first parameter of a
    // group creates its heading and the later ones find it.
    QTreeWidgetItem*& group = groups[info.group];
    if (!group) {
      group = new QTreeWidgetItem(parameterTree_, QStringList{q(Text::escapeControl(info.group))});
      // Enabled but neither selectable nor editable: a heading has no value.
      group->setFlags(Qt::ItemIsEnabled);
      group->setExpanded(true);
    }
    auto* item = new QTreeWidgetItem(group, QStringList{q(Text::escapeControl(info.id)),
                                                        q(Text::escapeControl(info.name)), "",
                                                        q(Text::escapeControl(info.min)),
                                                        q(Text::escapeControl(info.max)),
                                                        info.writable ? "yes" : "no", ""});
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (info.writable) flags |= Qt::ItemIsEditable;
    item->setFlags(flags);
    // The way back from an item to its parameter, used by onItemChanged and applyFilter. Headings
    // carry no such data.
    item->setData(kId, Qt::UserRole, qulonglong(row));
    items_[row] = item;
  }
  filling_ = false;
  for (int column = 0; column < parameterTree_->columnCount(); ++column)
    parameterTree_->resizeColumnToContents(column);

  status_->setText("Reading...");
  worker_->post([this](SensorLine& line) {
    const SensorHeader header = line.header();
    back(this, [this, header] { onHeader(header); });
  });
  // The first round is asked for at once instead of after the timer's first interval.
  liveRound();
  readAllParameters();
  liveTimer_.start();
}

void SensorWindow::onHeader(const SensorHeader& header) {
  byteOrder_->setText(q(header.byteOrder));
  serial_->setText(header.serialNumber ? q(*header.serialNumber)
                                       : q("not read: " + header.failure.value_or("")));
  // The family stands in for the identity when the scan brought none; an identity from the scan is
  // kept.
  if (!header.family.empty() && target_.identity.empty()) identity_->setText(q(header.family));
}

void SensorWindow::liveRound() {
  // At most one round is outstanding. While a long backup holds the worker, further ticks of the
  // timer return here, so a single round waits instead of one for each tick.
  if (!opened_ || liveQueued_ || live_.empty()) return;
  liveQueued_ = true;
  worker_->post([this](SensorLine& line) {
    const Reading reading = line.live();
    back(this, [this, reading] { onLive(reading); });
  });
}

// Builds tab-separated text with a heading line, which pastes into a spreadsheet as cells. A
// missing item gives an empty cell, so the later columns keep their place.
QString SensorWindow::liveValuesText() const {
  QStringList lines{"Parameter\tValue\tRead"};
  for (int row = 0; row < liveTable_->rowCount(); ++row) {
    QStringList cells;
    for (int column = 0; column < liveTable_->columnCount(); ++column) {
      const QTableWidgetItem* item = liveTable_->item(row, column);
      cells << (item ? item->text() : QString());
    }
    lines << cells.join('\t');
  }
  return lines.join('\n') + '\n';
}

void SensorWindow::copyValues() { QGuiApplication::clipboard()->setText(liveValuesText()); }

// Takes headings and columns from the table as it stands, so it fits both the three columns of a
// comparison and the two of a restore's report. Without rows it gives the result text alone.
QString SensorWindow::backupResultText() const {
  QString text = backupResult_->text() + '\n';
  QStringList headings;
  for (int column = 0; column < backupTable_->columnCount(); ++column) {
    const QTableWidgetItem* heading = backupTable_->horizontalHeaderItem(column);
    headings << (heading ? heading->text() : QString());
  }
  if (backupTable_->rowCount() > 0) text += headings.join('\t') + '\n';
  for (int row = 0; row < backupTable_->rowCount(); ++row) {
    QStringList cells;
    for (int column = 0; column < backupTable_->columnCount(); ++column) {
      const QTableWidgetItem* item = backupTable_->item(row, column);
      cells << (item ? item->text() : QString());
    }
    text += cells.join('\t') + '\n';
  }
  return text;
}

void SensorWindow::copyBackupResult() { QGuiApplication::clipboard()->setText(backupResultText()); }

void SensorWindow::onLive(const Reading& reading) {
  // Cleared for failed rounds too, or one failure would end the live values.
  liveQueued_ = false;
  lineState_.add(reading);
  trend_.add(reading);
  status_->setText(q(lineState_.text()));
  for (std::size_t i = 0; i < reading.values.size() && i < live_.size(); ++i) {
    // A failed value leaves the old one in place with its old time, so the Read column shows how
    // old each value is.
    if (!reading.values[i]) continue;
    liveTable_->item(int(i), 1)->setText(q(shownValue(*reading.values[i])));
    liveTable_->item(int(i), 2)->setText(q(timeOfDay(reading.at)));
    // The same parameter also stands in the tree, under the row that live_ gives for it.
    showValue(live_[i], reading.values[i]);
  }
  // Pausing holds the chart and its points. The table, the status and the log go on.
  if (!trend_.paused()) drawTrend();
  if (log_ && !reading.csvRow.empty()) {
    // The first write error ends the log and gives the button back its starting caption. The
    // message replaces the status set above and stands until a later read sets the status again.
    if (const auto error = log_->write(reading.csvRow)) {
      log_.reset();
      logButton_->setText("Log to &CSV...");
      status_->setText(q("Logging stopped: " + Text::escapeControl(*error)));
    }
  }
}

// The trend of the value chosen in the table, over the time its points cover (at most the last
// ten minutes): one scale, one value at a time.
void SensorWindow::drawTrend() {
  const int row = liveTable_->currentRow();
  // No row is chosen, or the table has no series yet; the old curve is removed.
  if (row < 0 || std::size_t(row) >= trend_.seriesCount()) {
    series_->clear();
    return;
  }
  const auto ms = [](std::chrono::system_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  };
  chart_->setTitle(q(Text::escapeControl(parameters_[live_[std::size_t(row)]].id) + ", last 10 minutes"));
  QList<QPointF> points;
  double low = INFINITY, high = -INFINITY;
  for (const TrendPoint& point : trend_.points(std::size_t(row))) {
    // An infinity or NaN would spoil the minimum and maximum that set the scale.
    if (!std::isfinite(point.value)) continue;
    points.append(QPointF(double(ms(point.at)), point.value));
    low = std::min(low, point.value);
    high = std::max(high, point.value);
  }
  series_->replace(points);
  if (points.isEmpty()) return;
  // Leaves five percent free on each side: values from 10 to 30 give an axis from 9 to 31. A flat
  // curve has no height, so the value itself sets the margin: 20 gives 19 to 21, and 0 gives 0.001
  // either way, so the axis keeps a height.
  const double margin = high > low ? (high - low) * 0.05 : std::max(1e-3, std::abs(low) * 0.05);
  valueAxis_->setRange(low - margin, high + margin);
  const auto& kept = trend_.points(std::size_t(row));
  const auto last = ms(kept.back().at);
  // The axis covers at least a minute: with ten seconds of points it still begins 60 seconds
  // before the last one. The cast gives std::min two arguments of one type. Both ends exist, as
  // `points` was not empty.
  timeAxis_->setRange(QDateTime::fromMSecsSinceEpoch(std::min(ms(kept.front().at), last - decltype(last){60000})),
                      QDateTime::fromMSecsSinceEpoch(last));
}

void SensorWindow::readAllParameters() {
  if (!opened_) return;
  // Asks for rows 0, 1, 2 and so on, so that a value's place in the answer is its row, which
  // onValues relies on.
  std::vector<std::size_t> rows(parameters_.size());
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
  worker_->post([this, rows](SensorLine& line) {
    const Reading reading = line.read(rows);
    back(this, [this, reading] { onValues(reading); });
  });
}

void SensorWindow::onValues(const Reading& reading) {
  lineState_.add(reading);
  status_->setText(q(lineState_.text()));
  for (std::size_t row = 0; row < reading.values.size(); ++row) showValue(row, reading.values[row]);
}

// Puts a value into the tree; a missing one leaves the cell as it was. The guard matters most
// here: setText raises itemChanged, and without filling_ the value just read would go back to the
// sensor as an edit.
void SensorWindow::showValue(std::size_t row, const std::optional<Modbus::RegisterValue>& value) {
  if (row >= items_.size() || !value) return;
  filling_ = true;
  items_[row]->setText(kValue, q(shownValue(*value)));
  filling_ = false;
}

// items_ and parameters_ share their row numbers. The result is null for an unknown identifier and
// is valid until onOpened rebuilds the tree.
QTreeWidgetItem* SensorWindow::parameterItem(const std::string& id) const {
  for (std::size_t row = 0; row < parameters_.size(); ++row)
    if (parameters_[row].id == id) return items_[row];
  return nullptr;
}

// Takes an edited value cell to edit(). Changes made by the program, changes in other columns and
// items without a row number are passed over.
void SensorWindow::onItemChanged(QTreeWidgetItem* item, int column) {
  if (filling_ || column != kValue) return;
  const QVariant row = item->data(kId, Qt::UserRole);
  if (!row.isValid()) return;
  QString text = item->text(kValue);
  // A text is shown in quotes; typed back with them, they are not part of it.
  if (text.size() >= 2 && text.startsWith('"') && text.endsWith('"')) text = text.mid(1, text.size() - 2);
  edit(parameters_.at(row.toULongLong()).id, text.toStdString());
}

// Posts one write for the parameter `id`; an unknown one does nothing. The checks on the text are
// made by SensorLine::write, and their outcome comes back as the message in the Result column.
void SensorWindow::edit(const std::string& id, const std::string& text) {
  if (!opened_) return;
  const auto found = std::find_if(parameters_.begin(), parameters_.end(),
                                  [&id](const ParameterInfo& info) { return info.id == id; });
  if (found == parameters_.end()) return;
  const std::size_t row = std::size_t(found - parameters_.begin());
  filling_ = true;
  items_[row]->setText(kResult, "writing...");
  filling_ = false;
  // The job carries the row number and not the item, because clearing the tree in onOpened deletes
  // the items.
  worker_->post([this, row, text](SensorLine& line) {
    const WriteResult result = line.write(row, text);
    back(this, [this, row, result] { onWritten(row, result); });
  });
}

void SensorWindow::onWritten(std::size_t row, const WriteResult& result) {
  filling_ = true;
  items_[row]->setText(kResult, q(result.message));
  // The value read back replaces the typed one, so the cell shows what the sensor holds even where
  // that differs.
  if (result.held) items_[row]->setText(kValue, q(shownValue(*result.held)));
  filling_ = false;
  if (!result.held) {
    // Show again what the sensor holds, not what was typed.
    worker_->post([this, row](SensorLine& line) {
      Reading reading = line.read({row});
      back(this, [this, row, reading] {
        if (!reading.values.empty()) showValue(row, reading.values[0]);
      });
    });
  }
}

// Hides rows instead of removing them, so items_ and the row numbers stay valid. A heading goes
// when none of its parameters match; an empty filter has no words to fail and shows everything
// again.
void SensorWindow::applyFilter(const QString& text) {
  for (int g = 0; g < parameterTree_->topLevelItemCount(); ++g) {
    QTreeWidgetItem* group = parameterTree_->topLevelItem(g);
    int shown = 0;
    for (int c = 0; c < group->childCount(); ++c) {
      QTreeWidgetItem* item = group->child(c);
      const std::size_t row = item->data(kId, Qt::UserRole).toULongLong();
      const bool match = rowMatches(parameters_.at(row), text.toStdString());
      item->setHidden(!match);
      shown += match ? 1 : 0;
    }
    group->setHidden(shown == 0);
  }
}

void SensorWindow::togglePause() {
  // Rounds that arrive while paused are not added to the trend, so after resuming the curve joins
  // the points on either side of the gap with a straight line.
  trend_.pause(!trend_.paused());
  pause_->setText(trend_.paused() ? "Res&ume" : "P&ause");
}

// Starts a log and returns an empty string, or returns the error. The file is held in a local
// until its heading is written, so after a failure log_ is what it was before.
std::string SensorWindow::logTo(const std::string& file) {
  std::unique_ptr<Files::FreshFile> log;
  try {
    log = std::make_unique<Files::FreshFile>(SystemText::pathFromUtf8(file));
  } catch (const std::exception& e) {
    return Text::escapeControl(e.what());
  }
  std::vector<std::string> ids;
  // The columns follow live_, the order in which the line lists the process values.
  for (const std::size_t row : live_) ids.push_back(parameters_[row].id);
  if (const auto error = log->write(Work::csvHeader(ids))) return Text::escapeControl(*error);
  log_ = std::move(log);
  logButton_->setText("Stop &CSV log");
  return {};
}

// One button for both: with a log running it stops it, otherwise it asks for a file.
void SensorWindow::chooseLogFile() {
  if (log_) {
    log_.reset();
    logButton_->setText("Log to &CSV...");
    return;
  }
  const QString file = QFileDialog::getSaveFileName(this, "Log to CSV", QString(), "CSV (*.csv)");
  if (file.isEmpty()) return;
  const std::string error = logTo(file.toStdString());
  if (!error.empty()) status_->setText(q("No log: " + error));
}

void SensorWindow::enterLevel() {
  if (!opened_) return;
  const std::string level = level_->currentData().toString().toStdString();
  std::optional<long> typed;
  const QString code = code_->text();
  code_->clear();  // typed once: not kept in the field
  // An empty field leaves `typed` without a value, which makes the line take the code from the
  // settings. Text that is not a whole number ends here, before a job is posted.
  if (!code.isEmpty()) {
    const auto number = Numbers::parseWhole(code.toStdString());
    if (!number) {
      levelResult_->setText("The code is a whole number; nothing was sent");
      return;
    }
    typed = static_cast<long>(*number);
  }
  levelResult_->setText("...");
  worker_->post([this, level, typed](SensorLine& line) {
    const std::string result = line.enterLevel(level, typed);
    back(this, [this, result] { levelResult_->setText(q(result)); });
  });
}

void SensorWindow::restoreGeometryFromSettings() {
  QSettings settings(QSettings::IniFormat, QSettings::UserScope, "kvs-scanner", "windows");
  const QByteArray geometry = settings.value("sensor/geometry").toByteArray();
  // On the first run nothing is stored, and restoreGeometry returns false for data it cannot use;
  // both lead to the default size.
  if (geometry.isEmpty() || !restoreGeometry(geometry)) resize(900, 700);
}

void SensorWindow::saveGeometryToSettings() const {
  QSettings settings(QSettings::IniFormat, QSettings::UserScope, "kvs-scanner", "windows");
  settings.setValue("sensor/geometry", saveGeometry());
}

}  // namespace GUI
