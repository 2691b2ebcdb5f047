#pragma once
// The sensor window: a found sensor at work. A header with its identity, serial number, settings
// and description; the live process values every second with a trend of the last ten minutes;
// every parameter of the description in a table that can be filtered and edited; backup, review
// and restore; the access level. The line works on a SensorWorker; results come back as values,
// so nothing here waits for the sensor. Closing the window releases the port.

#include <QWidget>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/SensorLine.h"
#include "app/SensorState.h"
#include "sensor/ClassDefinition.h"

class QChart;
class QLabel;
class QLineEdit;
class QComboBox;
class QPushButton;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QLineSeries;
class QDateTimeAxis;
class QValueAxis;
class QTabWidget;
class QProgressBar;
class QVBoxLayout;
class QSpinBox;
class QCheckBox;
class QListWidget;
class QCloseEvent;

namespace Files {
class FreshFile;
}

namespace GUI {

class SensorWorker;

inline constexpr const char* kSensorWindowTitle = "Sensor";
inline constexpr int kLiveIntervalMs = 1000;

class SensorWindow : public QWidget {
  Q_OBJECT

 public:
  // Opens the line on `target` (on the worker) and shows the window.
  explicit SensorWindow(const SensorTarget& target, QWidget* parent = nullptr);
  ~SensorWindow() override;

  const SensorTarget& target() const { return target_; }
  // For the window's tests and pictures.
  const Trend& trend() const { return trend_; }
  const LineState& lineState() const { return lineState_; }
  bool lineOpen() const { return opened_; }
  // Rounds and edits given to the worker and not yet ended.
  std::size_t unfinishedJobs() const;
  // Starts logging the live values to `file` as CSV; the error text, or empty.
  std::string logTo(const std::string& file);
  // The live values as "Copy values" puts them on the clipboard: a line of column names, then
  // one line a value ("MB_PROC_DENSITY\t998.2\t03:10:00"), tab-separated for a spreadsheet.
  QString liveValuesText() const;
  // The result of the last backup, review or restore with its table, as "Copy the result" copies it.
  QString backupResultText() const;
  // Writes `text` to the parameter of `id` as an edit of its value cell does.
  void edit(const std::string& id, const std::string& text);
  QTreeWidgetItem* parameterItem(const std::string& id) const;
  // Backup, review and the first step of a restore on `file`, as the buttons do after their file
  // dialog. A restore then waits for "Write the parameters" (confirmRestore) or "Do not restore".
  void startBackup(const std::string& file);
  void startReview(const std::string& file);
  void startRestore(const std::string& file);
  void confirmRestore();
  // The steps of a change of the link settings, as "Show the steps" does; then "Change the
  // settings" (confirmChange) carries them out, and the window follows the sensor.
  void planChange(const Move::Target& target);
  void confirmChange();
  // Whether a backup, review, restore or change runs now.
  bool busy() const { return busy_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void build();
  void buildHeader(QVBoxLayout& layout);
  QWidget* buildLive();
  QWidget* buildParameters();
  QWidget* buildAccess();
  QWidget* buildBackup();
  QWidget* buildSettingsChange();
  void startLine();
  void reopenAt(const Modbus::LinkSettings& at);
  void beginLong(const char* what);
  void endLong(const std::string& text);
  ClassDefinition::ParameterProgress progressToWindow();
  void showChanges(const std::vector<ChangedRow>& rows);
  void onPlan(const RestorePlan& plan);
  void onReport(const RestoreReport& report);
  void dropRestore();
  std::string chooseFile(bool save, const char* title);
  void onOpened(const std::string& failure, std::vector<ParameterInfo> parameters,
                std::vector<std::size_t> live);
  void onHeader(const SensorHeader& header);
  void onLive(const Reading& reading);
  void onValues(const Reading& reading);
  void onWritten(std::size_t row, const WriteResult& result);
  void liveRound();
  void readAllParameters();
  void drawTrend();
  void togglePause();
  void chooseLogFile();
  void copyValues();
  void copyBackupResult();
  void enterLevel();
  void applyFilter(const QString& text);
  void onItemChanged(QTreeWidgetItem* item, int column);
  void showValue(std::size_t row, const std::optional<Modbus::RegisterValue>& value);
  void restoreGeometryFromSettings();
  void saveGeometryToSettings() const;

  SensorTarget target_;
  std::unique_ptr<SensorWorker> worker_;
  bool opened_ = false;
  std::vector<ParameterInfo> parameters_;
  std::vector<std::size_t> live_;  // rows of parameters_ shown as live values
  Trend trend_{0};
  LineState lineState_;
  bool liveQueued_ = false;
  bool filling_ = false;  // values being put into the table, not typed
  std::unique_ptr<Files::FreshFile> log_;
  QTimer liveTimer_;

  QLabel* identity_ = nullptr;
  QLabel* serial_ = nullptr;
  QLabel* settings_ = nullptr;
  QLabel* description_ = nullptr;
  QLabel* byteOrder_ = nullptr;
  QLabel* status_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QTableWidget* liveTable_ = nullptr;
  QChart* chart_ = nullptr;
  QLineSeries* series_ = nullptr;  // the trend of the value chosen in the table
  QDateTimeAxis* timeAxis_ = nullptr;
  QValueAxis* valueAxis_ = nullptr;
  QPushButton* pause_ = nullptr;
  QPushButton* logButton_ = nullptr;
  QLineEdit* filter_ = nullptr;
  QTreeWidget* parameterTree_ = nullptr;
  std::vector<QTreeWidgetItem*> items_;  // by row of parameters_
  QComboBox* level_ = nullptr;
  QLineEdit* code_ = nullptr;
  QLabel* levelResult_ = nullptr;
  bool busy_ = false;
  std::vector<QPushButton*> longButtons_;  // backup, review, restore: off while one runs
  QProgressBar* progress_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QLabel* backupResult_ = nullptr;
  QTableWidget* backupTable_ = nullptr;
  QPushButton* confirm_ = nullptr;
  QPushButton* dropRestore_ = nullptr;
  QSpinBox* newAddress_ = nullptr;
  QComboBox* newBaudrate_ = nullptr;
  QComboBox* newParity_ = nullptr;
  QComboBox* newStopBits_ = nullptr;
  QComboBox* newByteOrder_ = nullptr;
  QCheckBox* serviceFirst_ = nullptr;
  QPushButton* confirmMove_ = nullptr;
  QLabel* moveResult_ = nullptr;
  QListWidget* moveLog_ = nullptr;
};

// The settings line of the header: "/dev/ttyUSB0, address 17, 115200 baud, parity N, 2 stop
// bits, byte order 2 (2301)" ("1 stop bit").
std::string settingsText(const Modbus::LinkSettings& link);

}  // namespace GUI
