/*
 * Looks widgets up by the key strings of the layout and casts them to their Qt type. label() and
 * click() throw std::runtime_error when the cast gives nothing, while combo() and bar() return
 * null and leave the check to the caller. passUntil() runs the loop's passes on the test's own
 * thread, and captions() is the table against which expectCaptionsOnly() checks a display without
 * a result.
 */
#pragma once
// Helpers of the window tests: element access by key, clicks, and passes of the main loop until
// a condition holds.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <chrono>
#include <functional>
#include <string>

#include "app/GUI.h"
#include "app/MainLoop.h"

namespace GuiTest {

inline QLabel* label(const GUI::Window& window, const std::string& key) {
  auto* widget = qobject_cast<QLabel*>(window.element(key));
  if (!widget) throw std::runtime_error("no label " + key);
  return widget;
}
inline std::string text(const GUI::Window& window, const std::string& key) {
  return label(window, key)->text().toStdString();
}
inline QComboBox* combo(const GUI::Window& window) {
  return qobject_cast<QComboBox*>(window.element("COMPORT"));
}
inline QProgressBar* bar(const GUI::Window& window) {
  return qobject_cast<QProgressBar*>(window.element("PROGRESS_BAR"));
}
inline void click(const GUI::Window& window, const std::string& key) {
  auto* button = qobject_cast<QPushButton*>(window.element(key));
  if (!button) throw std::runtime_error("no button " + key);
  button->click();
}

// Passes until `done` holds; false when `limit` ran out first.
inline bool passUntil(GUI::MainLoop& loop, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition comes first, so one that already holds runs no pass. The clock is read only
  // between passes, so a pass that blocks can overrun the limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // A loop that has ended gives false at once, without another look at the condition.
    if (!loop.pass()) return false;
  }
  return true;
}

// The result display's labels and their captions.
inline const std::vector<std::pair<std::string, std::string>>& captions() {
  static const std::vector<std::pair<std::string, std::string>> list{
      {"TxtDevice", "Found Device: "}, {"TxtComport", "Comport: "}, {"TxtBaudrate", "Baudrate: "},
      {"TxtStopBits", "StopBits: "},   {"TxtAddress", "Address: "}, {"TxtParity", "Parity: "},
      {"TxtByteOrder", "ByteOrder: "}};
  return list;
}

inline void expectCaptionsOnly(const GUI::Window& window) {
  for (const auto& [key, caption] : captions()) EXPECT_EQ(text(window, key), caption) << key;
  EXPECT_EQ(text(window, "SpaceHolder4"), "");
}

}  // namespace GuiTest
