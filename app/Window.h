#pragma once
// A frameless, keep-on-top window built from rows of elements, with elements found by key and
// events read with or without a time-out (a local event loop that a button, a menu entry, the
// close button or the time-out ends).

#include <QTimer>
#include <QWidget>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Layout.h"
#include "app/View.h"

class QComboBox;
class QLabel;

namespace GUI {

class TitleBar;

class Window : public QWidget, public View {
  Q_OBJECT

 public:
  Window(const std::vector<Row>& rows, const WindowOptions& options);
  ~Window() override;

  // View
  Event read(std::optional<int> timeoutMs) override;
  void update(const std::string& key, const std::string& text) override;
  void updateEntries(const std::string& key, const std::vector<std::string>& entries) override;
  void updateBar(const std::string& key, int count) override;
  void normal() override;
  void disable() override;
  void enable() override;
  void close() override;

  // The element under `key` (the first one where a key stands on several); nullptr if none.
  QWidget* element(const std::string& key) const;
  std::vector<std::string> keys() const;
  TitleBar* titleBar() const { return titleBar_; }
  // Makes this window belong to `owner` for the window system (kept above it, raised with it;
  // built with WindowOptions::dialog) and places it over the owner's centre, within the owner's
  // screen. Before show().
  void keepAbove(QWidget& owner);
  // Queues an event as a user action would; a read under way returns it.
  void post(std::optional<std::string> name);
  bool isClosed() const { return closed_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* build(const Element& element);
  void addElement(const std::string& key, QWidget* widget);
  std::map<std::string, std::string> values() const;

  TitleBar* titleBar_ = nullptr;
  std::map<std::string, QWidget*> elements_;
  std::vector<std::string> order_;
  // The elements that carry a value (drop-downs, and labels other than pictures), sorted out once
  // so that the ten reads a second do not ask every widget its type again.
  std::vector<std::pair<std::string, QComboBox*>> comboValues_;
  std::vector<std::pair<std::string, QLabel*>> labelValues_;
  QTimer readTimer_;
  std::deque<std::optional<std::string>> events_;
  bool closed_ = false;
};

// Top-left corner of a window of `size` centred on `centre` and moved as little as needed to lie
// within `room` (a screen's available area); its top-left part stays visible where it is larger.
QPoint centredWithin(const QSize& size, const QPoint& centre, const QRect& room);

// Width of `chars` characters and height of `lines` text lines in `font`. A character is as wide
// as the digit 0, as in the toolkits that size texts in characters: a little wider than the
// average, so that a port name such as /dev/ttyUSB10 fits the 20 characters of its label.
QSize charBox(const QFont& font, int chars, int lines);

}  // namespace GUI
