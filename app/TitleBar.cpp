/*
 * Lays out a one-row bar with icon, title and two buttons, and turns mouse drags on it into moves
 * of the top-level window. Minimising is done here, but a click on the close button only emits a
 * signal, so the receiver decides what closing means. A left press either hands the drag to the
 * window system or stores an offset, which the move handler applies until a release clears it.
 */
#include "app/TitleBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>
#include <QWindow>

namespace GUI {

TitleBar::TitleBar(const QPixmap& icon, const QString& title, const QString& textColour,
                   const QString& background, QWidget* parent)
    : QWidget(parent) {
  setObjectName("kvsTitleBar");
  // A QWidget subclass does not paint the background from its style sheet unless this attribute is
  // set.
  setAttribute(Qt::WA_StyledBackground, true);
  // The two-argument arg() fills both places in one pass, so a percent sign within one colour is
  // not taken for a place marker. The first selector depends on the object name set above.
  setStyleSheet(QString("QWidget#kvsTitleBar { background: %2; }"
                        "QLabel { color: %1; background: transparent; font-weight: bold; }"
                        "QToolButton { color: %1; background: transparent; border: none;"
                        " font-size: 13px; padding: 0px 8px; }"
                        "QToolButton:hover { background: rgba(255, 255, 255, 60); }")
                    .arg(textColour, background));

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 3, 0, 3);
  row->setSpacing(6);
  auto* iconLabel = new QLabel(this);
  iconLabel->setObjectName("titleIcon");
  iconLabel->setPixmap(icon.scaled(18, 18, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  title_ = new QLabel(title, this);
  title_->setObjectName("titleText");
  minimise_ = new QToolButton(this);
  minimise_->setObjectName("minimise");
  minimise_->setText(QString::fromUtf8("\u2013"));
  minimise_->setToolTip("Minimise");
  close_ = new QToolButton(this);
  close_->setObjectName("close");
  close_->setText(QString::fromUtf8("\u2715"));
  close_->setToolTip("Close");
  // Mouse only, as a window system's title bar: the keyboard focus starts on and moves between
  // the window's own elements.
  minimise_->setFocusPolicy(Qt::NoFocus);
  close_->setFocusPolicy(Qt::NoFocus);
  row->addWidget(iconLabel);
  row->addWidget(title_);
  row->addStretch(1);
  row->addWidget(minimise_);
  row->addWidget(close_);

  connect(minimise_, &QToolButton::clicked, this, [this] { window()->showMinimized(); });
  connect(close_, &QToolButton::clicked, this, &TitleBar::closeRequested);
}

QString TitleBar::title() const {
  return title_->text();
}

void TitleBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  // The window system moves the window where it can; elsewhere (offscreen, some X servers)
  // the bar moves it by hand.
  if (QWindow* handle = window()->windowHandle(); handle && handle->startSystemMove()) return;
  // With the frame at (100, 50) and a press at (130, 60) the offset is (30, 10); a pointer at
  // (200, 90) then puts the window at (170, 80).
  dragOffset_ = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
}

void TitleBar::mouseMoveEvent(QMouseEvent* event) {
  // The offset is empty when the window system took over the drag, so the two ways of moving do
  // not compete.
  if (!dragOffset_ || !(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
  window()->move(event->globalPosition().toPoint() - *dragOffset_);
}

void TitleBar::mouseReleaseEvent(QMouseEvent* event) {
  dragOffset_.reset();
  QWidget::mouseReleaseEvent(event);
}

}  // namespace GUI
