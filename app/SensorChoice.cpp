/*
 * Builds a dialog with one list line per sensor of a file and turns the selected row into an
 * index. chooseSensorEntry runs the dialog modally and asks for the row only after it was
 * accepted, so cancelling gives no value instead of an index. Rows are added in the order of the
 * entries and the list is not sorted, so a row number is also the index into the caller's vector.
 */
#include "app/SensorChoice.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/Text.h"

namespace GUI {

std::string sensorEntryLine(const Work::FoundSensor& sensor, std::size_t number) {
  // The identity as the sensor gave it, padded with blanks to its field's length.
  std::string identity = sensor.identity;
  // An empty or all-blank identity makes find_last_not_of return npos, and npos + 1 wraps to 0, so
  // the whole string is erased and the line says "identity not read".
  identity.erase(identity.find_last_not_of(' ') + 1);
  return std::to_string(number) + ": " + Text::escapeControl(sensor.port.value_or("(no port)")) +
         ", address " + (sensor.address ? std::to_string(*sensor.address) : std::string("?")) +
         ", " + (identity.empty() ? std::string("identity not read") : Text::escapeControl(identity)) +
         ", " +
         (sensor.serialNumber ? "serial number " + Text::escapeControl(*sensor.serialNumber)
                              : std::string("serial number not read"));
}

SensorChoice::SensorChoice(const std::string& file, const std::vector<Work::FoundSensor>& entries,
                           QWidget* parent)
    : QDialog(parent), list_(new QListWidget(this)) {
  setWindowTitle("Open sensor file");
  setObjectName("sensorChoice");
  auto* question = new QLabel(
      QString::fromStdString("The sensor file " + Text::escapeControl(file) + " holds " +
                             std::to_string(entries.size()) +
                             " sensors. Choose the one to open:"),
      this);
  question->setWordWrap(true);
  question->setBuddy(list_);
  list_->setObjectName("sensorEntries");
  for (std::size_t i = 0; i < entries.size(); ++i)
    list_->addItem(QString::fromStdString(sensorEntryLine(entries[i], i + 1)));
  list_->setCurrentRow(0);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Open | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Open)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Activating a row, for instance with a double-click, accepts the dialog just as the Open button
  // does.
  connect(list_, &QListWidget::itemActivated, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(question);
  layout->addWidget(list_);
  layout->addWidget(buttons);
  list_->setFocus();
}

std::size_t SensorChoice::chosen() const {
  const int row = list_->currentRow();
  // currentRow() is -1 when no row is current; cast directly it would become a huge index, so 0 is
  // returned instead.
  return row < 0 ? 0 : static_cast<std::size_t>(row);
}

std::optional<std::size_t> chooseSensorEntry(QWidget* owner, const std::string& file,
                                             const std::vector<Work::FoundSensor>& entries) {
  SensorChoice choice(file, entries, owner);
  if (choice.exec() != QDialog::Accepted) return std::nullopt;
  return choice.chosen();
}

}  // namespace GUI
