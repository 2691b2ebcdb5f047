#include "app/Elements.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionFrame>

namespace GUI {

namespace {

// Space QLineEdit keeps left and right of its text inside the field.
constexpr int kLineEditMargin = 2;

}  // namespace

// caption_ has to be set before setText runs, because the tooltip refresh already measures with
// it. A first text with a line break gives no caption, so its lines are shortened as a whole.
ElidedLabel::ElidedLabel(const QString& text, QSize box, int maxLines, QWidget* parent)
    : QLabel(parent),
      box_(box),
      maxLines_(std::max(1, maxLines)),
      caption_(text.contains(u'\n') ? QString() : text) {
  setTextFormat(Qt::PlainText);
  setText(text);
}

// With a caption 60 pixels wide in a width of 200, the value is shortened to 140. If the caption
// leaves no more room than the ellipsis itself needs, the whole line is shortened, caption
// included.
QString ElidedLabel::fitted(const QString& line, const QFontMetrics& metrics, int width) const {
  if (metrics.horizontalAdvance(line) <= width) return line;
  if (!caption_.isEmpty() && line.startsWith(caption_)) {
    const int room = width - metrics.horizontalAdvance(caption_);
    if (room > metrics.horizontalAdvance(QString::fromUtf8("\u2026"))) {
      return caption_ + metrics.elidedText(line.mid(caption_.size()), Qt::ElideMiddle, room);
    }
  }
  return metrics.elidedText(line, Qt::ElideMiddle, width);
}

void ElidedLabel::setText(const QString& text) {
  // The loop sets its texts on every pass; measuring an unchanged one again would cost a text
  // layout ten times a second in an idle window.
  if (text == this->text()) return;
  // The qualified call reaches the base class; the bare name would call this function again. The
  // text is stored first because the tooltip is worked out from text().
  QLabel::setText(text);
  refreshToolTip();
}

// With maxLines_ 3, "a\nb\nc\nd" becomes "a", "b", "c …". An empty text still splits into one
// empty line, so back() has an element.
ElidedLabel::Shown ElidedLabel::shown() const {
  const QFontMetrics metrics = fontMetrics();
  const int width = contentsRect().width();
  QStringList lines = text().split(u'\n');
  // A final line break ends the last line; it starts no line of its own.
  if (lines.size() > 1 && lines.back().isEmpty()) lines.removeLast();
  Shown result;
  if (lines.size() > maxLines_) {
    lines.resize(maxLines_);
    // Added before the lines are fitted, so that the mark counts towards the width.
    lines.back() += QString::fromUtf8(" \u2026");
    result.shortened = true;
  }
  for (QString& line : lines) {
    const QString shown = fitted(line, metrics, width);
    if (shown != line) result.shortened = true;
    line = shown;
  }
  result.text = lines.join(u'\n');
  return result;
}

void ElidedLabel::refreshToolTip() {
  const QString tip = isElided() ? text() : QString();
  if (toolTip() != tip) setToolTip(tip);
}

// QLabel's own painting is not called, as it would draw the full text.
void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(),
                        isEnabled(), shownText(), foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  refreshToolTip();
}

ElidingLineEdit::ElidingLineEdit(QWidget* parent) : QLineEdit(parent) {
  // textChanged also reports texts set by the program, which textEdited would miss.
  connect(this, &QLineEdit::textChanged, this, &ElidingLineEdit::refreshToolTip);
}

// Where QLineEdit draws its line of text.
QRect ElidingLineEdit::textArea() const {
  QStyleOptionFrame panel;
  initStyleOption(&panel);
  QRect area = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
  area = area.marginsRemoved(textMargins());
  const int height = fontMetrics().height();
  // The spare height is halved with the odd pixel above: an area 20 high and a font 15 high give
  // an offset of (20 - 15 + 1) / 2 = 3.
  return {area.x() + kLineEditMargin, area.y() + (area.height() - height + 1) / 2,
          area.width() - 2 * kLineEditMargin, height};
}

QString ElidingLineEdit::shownText() const {
  return fontMetrics().elidedText(text(), Qt::ElideMiddle, textArea().width());
}

// Only the unfocused, too long text is drawn here; the style still draws the panel, so the frame
// stays the same when the focus changes.
void ElidingLineEdit::paintEvent(QPaintEvent* event) {
  if (hasFocus() || !isElided()) return QLineEdit::paintEvent(event);
  QPainter painter(this);
  QStyleOptionFrame panel;
  initStyleOption(&panel);
  style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
  painter.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
  painter.drawText(textArea(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

void ElidingLineEdit::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  refreshToolTip();
}

void ElidingLineEdit::refreshToolTip() {
  const QString tip = isElided() ? text() : QString();
  if (toolTip() != tip) setToolTip(tip);
}

void makeEliding(QComboBox& combo) {
  auto* edit = new ElidingLineEdit(&combo);
  combo.setLineEdit(edit);
  // The style sheet gives a combo box's line edit the application's default font instead of the
  // combo box's own (the window's). That font differs from the theme's everywhere, and on
  // Windows it is "MS Shell Dlg", which wine resolves to a font that draws nothing: no text, no
  // caret, no selection. The line edit takes the combo box's font itself.
  edit->setFont(combo.font());
  // The size hint no longer follows the longest entry: the layout's minimum size decides.
  combo.setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  combo.setMinimumContentsLength(0);
  combo.view()->setTextElideMode(Qt::ElideMiddle);
}

// Clearing the list and adding its first entry both alter the edit text, so it is saved first and
// put back last, even when it matches no entry.
void setEntries(QComboBox& combo, const QStringList& entries) {
  const QString shown = combo.currentText();
  combo.clear();
  for (const QString& entry : entries) {
    combo.addItem(entry);
    combo.setItemData(combo.count() - 1, entry, Qt::ToolTipRole);
  }
  combo.setEditText(shown);
}

Picture::Picture(const QPixmap& picture, QWidget* parent) : QLabel(parent) {
  setPixmap(picture);
  // Sizes are in device-independent units: a pixmap of 200 by 100 pixels with ratio 2 takes 100 by
  // 50.
  setFixedSize(picture.deviceIndependentSize().toSize());
}

void Picture::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!isEnabled()) painter.setOpacity(kDisabledOpacity);
  const QPixmap shown = pixmap();
  QRect target(QPoint(0, 0), shown.deviceIndependentSize().toSize());
  target.moveCenter(rect().center());
  painter.drawPixmap(target, shown);
}

// Needs a running application object. The flash time is read before anything here changes it, and
// the countdown starts at once, so blinking also ends when no input ever comes.
CursorBlinkLimit::CursorBlinkLimit(std::chrono::milliseconds blinkTime)
    : flashTime_(QGuiApplication::styleHints()->cursorFlashTime()) {
  quiet_.setSingleShot(true);
  quiet_.setInterval(blinkTime);
  connect(&quiet_, &QTimer::timeout, this,
          [] { QGuiApplication::styleHints()->setCursorFlashTime(0); });
  QCoreApplication::instance()->installEventFilter(this);
  quiet_.start();
}

CursorBlinkLimit::~CursorBlinkLimit() {
  blink();
}

void CursorBlinkLimit::blink() {
  if (QGuiApplication::styleHints()->cursorFlashTime() != flashTime_)
    QGuiApplication::styleHints()->setCursorFlashTime(flashTime_);
}

// Input restarts the full countdown: with 10 s, a key at second 9 moves the end to second 19.
// Returning false lets every event go on to its receiver.
bool CursorBlinkLimit::eventFilter(QObject*, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::FocusIn:
    case QEvent::InputMethod:
    case QEvent::Wheel:
      blink();
      quiet_.start();
      break;
    default:
      break;
  }
  return false;
}

}  // namespace GUI
