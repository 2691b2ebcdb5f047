#include "app/SensorWindow.h"

#include <QChart>
#include <QChartView>
#include <QCloseEvent>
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
#include <QPushButton>
#include <QSettings>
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
#include "common/Files.h"
#include "common/Numbers.h"
#include "common/SystemText.h"
#include "common/Text.h"

namespace GUI {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

enum Column { kId, kName, kValue, kMin, kMax, kWritable, kResult };

// Runs `call` on the window's thread, unless the window has gone by then.
template <class Call>
void back(QObject* to, Call call) {
  QMetaObject::invokeMethod(to, std::move(call), Qt::QueuedConnection);
}

// One field of a CSV row, quoted where it holds a separator, a quote or a line break.
std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + '"';
}

}  // namespace

std::string settingsText(const Modbus::LinkSettings& link) {
  return link.comport + ", address " + std::to_string(link.MBadress) + ", " +
         std::to_string(link.baudrate) + " baud, parity " + link.parity + ", " +
         Modbus::toText(link.stopbits) + " stop bits, byte order " + Modbus::toText(link.byteorder);
}

SensorWindow::SensorWindow(const SensorTarget& target, QWidget* parent)
    : QWidget(parent, Qt::Window), target_(target) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  setObjectName("sensorWindow");
  setWindowTitle(q(std::string(kSensorWindowTitle) + " - " + Text::escapeControl(target.link.comport)));
  build();
  restoreGeometryFromSettings();

  liveTimer_.setInterval(kLiveIntervalMs);
  connect(&liveTimer_, &QTimer::timeout, this, &SensorWindow::liveRound);

  worker_ = std::make_unique<SensorWorker>(target_, [this](SensorLine* line, const std::string& failure) {
    // On the worker: what the window needs of the line, as values.
    std::vector<ParameterInfo> parameters;
    std::vector<std::size_t> live;
    if (line) {
      parameters = line->parameters();
      live = line->processValues();
    }
    back(this, [this, failure, parameters = std::move(parameters), live = std::move(live)]() mutable {
      onOpened(failure, std::move(parameters), std::move(live));
    });
  });
}

SensorWindow::~SensorWindow() {
  liveTimer_.stop();
  worker_.reset();  // waits for the job under way, then releases the port
}

std::size_t SensorWindow::unfinishedJobs() const { return worker_ ? worker_->unfinished() : 0; }

void SensorWindow::closeEvent(QCloseEvent* event) {
  saveGeometryToSettings();
  liveTimer_.stop();
  worker_.reset();
  log_.reset();
  opened_ = false;
  QWidget::closeEvent(event);
}

void SensorWindow::build() {
  auto* layout = new QVBoxLayout(this);
  buildHeader(*layout);
  layout->addWidget(buildAccess());
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("sensorTabs");
  tabs_->addTab(buildLive(), "&Live values");
  tabs_->addTab(buildParameters(), "&Parameters");
  layout->addWidget(tabs_, 1);
  status_ = new QLabel("Opening the port...", this);
  status_->setObjectName("lineStatus");
  status_->setWordWrap(true);
  layout->addWidget(status_);
}

void SensorWindow::buildHeader(QVBoxLayout& layout) {
  auto* header = new QGroupBox("Sensor", this);
  auto* form = new QFormLayout(header);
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
  layout.addWidget(header);
}

QWidget* SensorWindow::buildAccess() {
  auto* box = new QGroupBox("Access level", this);
  auto* row = new QHBoxLayout(box);
  level_ = new QComboBox(box);
  level_->setObjectName("accessLevel");
  level_->addItem("Service", "Service");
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

  chart_ = new QChart();
  chart_->setTitle("Last 10 minutes");
  timeAxis_ = new QDateTimeAxis(chart_);
  timeAxis_->setFormat("HH:mm:ss");
  valueAxis_ = new QValueAxis(chart_);
  chart_->addAxis(timeAxis_, Qt::AlignBottom);
  chart_->addAxis(valueAxis_, Qt::AlignLeft);
  auto* view = new QChartView(chart_, split);
  view->setObjectName("trend");
  view->setRenderHint(QPainter::Antialiasing);
  view->setMinimumHeight(200);
  split->addWidget(liveTable_);
  split->addWidget(view);
  layout->addWidget(split, 1);

  auto* buttons = new QHBoxLayout;
  pause_ = new QPushButton("P&ause", page);
  pause_->setObjectName("pause");
  logButton_ = new QPushButton("Log to &CSV...", page);
  logButton_->setObjectName("logCsv");
  buttons->addWidget(pause_);
  buttons->addWidget(logButton_);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  connect(pause_, &QPushButton::clicked, this, &SensorWindow::togglePause);
  connect(logButton_, &QPushButton::clicked, this, &SensorWindow::chooseLogFile);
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
  parameterTree_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                  QAbstractItemView::SelectedClicked);
  layout->addWidget(parameterTree_, 1);
  connect(filter_, &QLineEdit::textChanged, this, &SensorWindow::applyFilter);
  connect(readAll, &QPushButton::clicked, this, &SensorWindow::readAllParameters);
  connect(parameterTree_, &QTreeWidget::itemChanged, this, &SensorWindow::onItemChanged);
  return page;
}

void SensorWindow::onOpened(const std::string& failure, std::vector<ParameterInfo> parameters,
                            std::vector<std::size_t> live) {
  if (!failure.empty()) {
    status_->setText(q("The sensor cannot be opened: " + failure));
    return;
  }
  opened_ = true;
  parameters_ = std::move(parameters);
  live_ = std::move(live);
  trend_ = Trend(live_.size());

  liveTable_->setRowCount(static_cast<int>(live_.size()));
  for (std::size_t i = 0; i < live_.size(); ++i) {
    const ParameterInfo& info = parameters_[live_[i]];
    liveTable_->setItem(int(i), 0, new QTableWidgetItem(q(Text::escapeControl(info.id))));
    liveTable_->setItem(int(i), 1, new QTableWidgetItem("..."));
    liveTable_->setItem(int(i), 2, new QTableWidgetItem(""));
    auto* series = new QLineSeries(chart_);
    series->setName(q(Text::escapeControl(info.id)));
    chart_->addSeries(series);
    series->attachAxis(timeAxis_);
    series->attachAxis(valueAxis_);
    series_.push_back(series);
  }
  liveTable_->resizeColumnsToContents();

  filling_ = true;
  std::map<std::string, QTreeWidgetItem*> groups;
  items_.assign(parameters_.size(), nullptr);
  for (std::size_t row = 0; row < parameters_.size(); ++row) {
    const ParameterInfo& info = parameters_[row];
    QTreeWidgetItem*& group = groups[info.group];
    if (!group) {
      group = new QTreeWidgetItem(parameterTree_, QStringList{q(Text::escapeControl(info.group))});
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
  liveRound();
  readAllParameters();
  liveTimer_.start();
}

void SensorWindow::onHeader(const SensorHeader& header) {
  serial_->setText(header.serialNumber ? q(*header.serialNumber)
                                       : q("not read: " + header.failure.value_or("")));
  if (!header.family.empty() && target_.identity.empty()) identity_->setText(q(header.family));
}

void SensorWindow::liveRound() {
  if (!opened_ || liveQueued_ || live_.empty()) return;
  liveQueued_ = true;
  worker_->post([this, rows = live_](SensorLine& line) {
    const Reading reading = line.read(rows);
    back(this, [this, reading] { onLive(reading); });
  });
}

void SensorWindow::onLive(const Reading& reading) {
  liveQueued_ = false;
  lineState_.add(reading);
  trend_.add(reading);
  status_->setText(q(lineState_.text()));
  for (std::size_t i = 0; i < reading.values.size() && i < live_.size(); ++i) {
    if (!reading.values[i]) continue;
    liveTable_->item(int(i), 1)->setText(q(shownValue(*reading.values[i])));
    liveTable_->item(int(i), 2)->setText(q(timeOfDay(reading.at)));
    showValue(live_[i], reading.values[i]);
  }
  // The trend.
  if (!trend_.paused()) {
    double low = INFINITY, high = -INFINITY;
    for (std::size_t i = 0; i < series_.size(); ++i) {
      QList<QPointF> points;
      for (const TrendPoint& point : trend_.points(i)) {
        const double ms = double(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     point.at.time_since_epoch()).count());
        if (!std::isfinite(point.value)) continue;
        points.append(QPointF(ms, point.value));
        low = std::min(low, point.value);
        high = std::max(high, point.value);
      }
      series_[i]->replace(points);
    }
    if (std::isfinite(low)) {
      const double margin = high > low ? (high - low) * 0.05 : std::max(1.0, std::abs(low) * 0.05);
      valueAxis_->setRange(low - margin, high + margin);
      timeAxis_->setRange(QDateTime::fromMSecsSinceEpoch(
                              std::chrono::duration_cast<std::chrono::milliseconds>(
                                  (reading.at - kTrendSpan).time_since_epoch()).count()),
                          QDateTime::fromMSecsSinceEpoch(
                              std::chrono::duration_cast<std::chrono::milliseconds>(
                                  reading.at.time_since_epoch()).count()));
    }
  }
  if (log_) {
    std::string row = csvField(isoTime(reading.at));
    for (const auto& value : reading.values)
      row += ',' + (value ? csvField(Modbus::toText(*value)) : std::string());
    if (const auto error = log_->write(row + "\n")) {
      log_.reset();
      logButton_->setText("Log to &CSV...");
      status_->setText(q("Logging stopped: " + Text::escapeControl(*error)));
    }
  }
}

void SensorWindow::readAllParameters() {
  if (!opened_) return;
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

void SensorWindow::showValue(std::size_t row, const std::optional<Modbus::RegisterValue>& value) {
  if (row >= items_.size() || !value) return;
  filling_ = true;
  items_[row]->setText(kValue, q(shownValue(*value)));
  filling_ = false;
}

QTreeWidgetItem* SensorWindow::parameterItem(const std::string& id) const {
  for (std::size_t row = 0; row < parameters_.size(); ++row)
    if (parameters_[row].id == id) return items_[row];
  return nullptr;
}

void SensorWindow::onItemChanged(QTreeWidgetItem* item, int column) {
  if (filling_ || column != kValue) return;
  const QVariant row = item->data(kId, Qt::UserRole);
  if (!row.isValid()) return;
  QString text = item->text(kValue);
  // A text is shown in quotes; typed back with them, they are not part of it.
  if (text.size() >= 2 && text.startsWith('"') && text.endsWith('"')) text = text.mid(1, text.size() - 2);
  edit(parameters_.at(row.toULongLong()).id, text.toStdString());
}

void SensorWindow::edit(const std::string& id, const std::string& text) {
  if (!opened_) return;
  const auto found = std::find_if(parameters_.begin(), parameters_.end(),
                                  [&id](const ParameterInfo& info) { return info.id == id; });
  if (found == parameters_.end()) return;
  const std::size_t row = std::size_t(found - parameters_.begin());
  filling_ = true;
  items_[row]->setText(kResult, "writing...");
  filling_ = false;
  worker_->post([this, row, text](SensorLine& line) {
    const WriteResult result = line.write(row, text);
    back(this, [this, row, result] { onWritten(row, result); });
  });
}

void SensorWindow::onWritten(std::size_t row, const WriteResult& result) {
  filling_ = true;
  items_[row]->setText(kResult, q(result.message));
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
  trend_.pause(!trend_.paused());
  pause_->setText(trend_.paused() ? "Res&ume" : "P&ause");
}

std::string SensorWindow::logTo(const std::string& file) {
  std::unique_ptr<Files::FreshFile> log;
  try {
    log = std::make_unique<Files::FreshFile>(SystemText::pathFromUtf8(file));
  } catch (const std::exception& e) {
    return Text::escapeControl(e.what());
  }
  std::string header = "time";
  for (const std::size_t row : live_) header += ',' + csvField(parameters_[row].id);
  if (const auto error = log->write(header + "\n")) return Text::escapeControl(*error);
  log_ = std::move(log);
  logButton_->setText("Stop &CSV log");
  return {};
}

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
  if (geometry.isEmpty() || !restoreGeometry(geometry)) resize(900, 700);
}

void SensorWindow::saveGeometryToSettings() const {
  QSettings settings(QSettings::IniFormat, QSettings::UserScope, "kvs-scanner", "windows");
  settings.setValue("sensor/geometry", saveGeometry());
}

}  // namespace GUI
