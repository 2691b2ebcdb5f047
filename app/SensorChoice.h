#pragma once
// The choice among the sensors of one sensor file (a scan of several ports, or one with --all):
// a list naming each entry's port, address, identity and serial number; the chosen one opens.

#include <QDialog>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "session/SensorFile.h"

class QListWidget;

namespace GUI {

// The line naming entry `number` (from 1) of a sensor file, its texts escaped:
// "2: COM12, address 17, RTA05 V2.03, serial number VK-S 1".
std::string sensorEntryLine(const Work::FoundSensor& sensor, std::size_t number);

class SensorChoice : public QDialog {
 public:
  // `file` is named in the question; the list holds one line per entry, the first chosen.
  SensorChoice(const std::string& file, const std::vector<Work::FoundSensor>& entries,
               QWidget* parent = nullptr);

  // The entry chosen (from 0).
  std::size_t chosen() const;

 private:
  QListWidget* list_;
};

// Asks which of `entries` (at least two) to open; no value when the user cancelled.
std::optional<std::size_t> chooseSensorEntry(QWidget* owner, const std::string& file,
                                             const std::vector<Work::FoundSensor>& entries);

}  // namespace GUI
