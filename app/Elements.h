#pragma once
// Window elements that keep their size whatever they show: a text shortened in the middle when it
// is longer than its box (in full in its tooltip), a drop-down field that does the same while it
// is not being edited, and a picture that dims itself when its window is disabled.

#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QTimer>
#include <chrono>

class QComboBox;

namespace GUI {

// A label whose size never follows its text. Each line that does not fit is shortened in the
// middle ("/dev/serial/by-id/usb-F…-port0"); a text that begins with the label's first text (its
// caption, "Comport: ") keeps the caption whole and shortens what follows. Lines beyond
// `maxLines` are left out and the last one shown ends in "…". text() and the event values keep
// the full text; the tooltip holds it whenever something is shortened.
class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  // `box`: the size the label asks for (its layout may give it more width); `maxLines` at least 1.
  ElidedLabel(const QString& text, QSize box, int maxLines, QWidget* parent);

  // Hides QLabel::setText: the tooltip follows the text. Use through this type.
  void setText(const QString& text);
  // The text as drawn in the current width, and whether it is shorter than text().
  QString shownText() const { return shown().text; }
  bool isElided() const { return shown().shortened; }

  QSize sizeHint() const override { return box_; }
  QSize minimumSizeHint() const override { return box_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Shown {
    QString text;
    bool shortened = false;
  };
  Shown shown() const;
  void refreshToolTip();

  QString fitted(const QString& line, const QFontMetrics& metrics, int width) const;

  QSize box_;
  int maxLines_;
  QString caption_;
};

// The editable field of a drop-down. While it has the keyboard focus it is a plain line edit, so
// that the whole text can be read and edited; otherwise a text wider than the field is drawn
// shortened in the middle. The text itself is never changed.
class ElidingLineEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit ElidingLineEdit(QWidget* parent);

  // What the field shows when it has no focus; the tooltip holds the full text while this is
  // shortened.
  QString shownText() const;
  bool isElided() const { return shownText() != text(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QRect textArea() const;
  void refreshToolTip();
};

// Makes `combo` editable with an ElidingLineEdit and keeps its size hint independent of its
// entries and its text; the list shows long entries shortened in the middle.
void makeEliding(QComboBox& combo);
// Replaces the entries of a drop-down, each with its full text as tooltip; the edit text stays as
// it is.
void setEntries(QComboBox& combo, const QStringList& entries);

// A picture of its own size. Disabled, it is drawn dimmed instead of as the style's grey
// rendering.
class Picture : public QLabel {
  Q_OBJECT

 public:
  Picture(const QPixmap& picture, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Opacity of a disabled picture.
inline constexpr double kDisabledOpacity = 0.35;

// How long a text cursor blinks without input before it stays on.
inline constexpr std::chrono::milliseconds kCursorBlinkTime{10000};

// Desktop environments stop a text cursor's blinking after some seconds without input, to save
// power; Qt lets it blink for ever, and every blink repaints the focused field: in an idle window
// that is most of its work. While one of these exists, the cursor stays on after `blinkTime`
// without a key, a click, a wheel turn or a change of focus in the application, and blinks again
// from the next one. Its end gives the application back its blinking.
class CursorBlinkLimit : public QObject {
 public:
  explicit CursorBlinkLimit(std::chrono::milliseconds blinkTime = kCursorBlinkTime);
  ~CursorBlinkLimit() override;
  CursorBlinkLimit(const CursorBlinkLimit&) = delete;
  CursorBlinkLimit& operator=(const CursorBlinkLimit&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void blink();

  int flashTime_;  // the platform's blinking period in milliseconds (0: no blinking)
  QTimer quiet_;
};

}  // namespace GUI
