#include "app/Browser.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <limits>

#include "app/GUI.h"
#include "app/Theme.h"
#include "app/TitleBar.h"
#include "app/Window.h"

namespace GUI {

namespace {

constexpr const char* kBoxTitle = "No web browser";
constexpr const char* kBoxMessage = "No web browser could be started. Open this address yourself:";
// Marks an address window and holds its address.
constexpr const char* kAddressProperty = "kvsAddress";
// Names the window an address window belongs to.
constexpr const char* kOwnerProperty = "kvsOwner";
// Share of the screen's width that the address line may take before it scrolls.
constexpr double kMaxScreenShare = 0.9;

// The address window: the program's title bar and theme, the address on one read-only line
// (selected, so that Ctrl+C copies it at once), "Copy address" and "Close". Escape closes it.
//
// It has no parent widget, as a parent drawn with a style sheet would keep its own fonts from its
// elements; it belongs to its owner through the window system and through CloseWithOwner.
class AddressBox : public QWidget {
 public:
  AddressBox(const QString& url, QWidget* owner) {
    const Theme& look = currentTheme();
    setProperty(kAddressProperty, url);
    setAttribute(Qt::WA_DeleteOnClose, true);
    // A dialog, so that the window system keeps it above its owner.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    if (owner) {
      setProperty(kOwnerProperty, QVariant::fromValue(static_cast<QObject*>(owner)));
      winId();
      if (QWindow* handle = windowHandle())
        handle->setTransientParent(owner->window()->windowHandle());
    }
    QVBoxLayout* column = themedColumn(*this, kBoxTitle, loadIcon(kWindowIcon));
    auto* bar = new TitleBar(loadPicture(kTitleBarIcon), kBoxTitle, look.titleText,
                             look.titleBackground, this);
    bar->minimiseButton()->hide();  // it goes with its owner
    connect(bar, &TitleBar::closeRequested, this, &QWidget::close);
    column->addWidget(bar);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(12, 10, 12, 10);
    body->setSpacing(8);
    column->addLayout(body);
    body->addWidget(new QLabel(kBoxMessage, this));

    auto* address = new QLineEdit(url, this);
    address->setObjectName("address");
    address->setReadOnly(true);
    const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    const int room = screen
                         ? static_cast<int>(screen->availableGeometry().width() * kMaxScreenShare)
                         : std::numeric_limits<int>::max();
    // The whole address on one line as far as the screen allows; beyond that the line scrolls.
    const int wanted = address->fontMetrics().horizontalAdvance(url) + 4 * kControlPadding;
    address->setFixedWidth(std::min(wanted, room));
    address->setCursorPosition(0);
    address->selectAll();
    body->addWidget(address);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    buttons->addStretch(1);
    auto* copy = addButton("Copy address", "copyAddress", buttons);
    connect(copy, &QPushButton::clicked, this,
            [url] { QGuiApplication::clipboard()->setText(url); });
    auto* close = addButton("Close", "closeBox", buttons);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    body->addLayout(buttons);
    setFocusProxy(address);
  }

  // Over the owner's centre, or the screen's, within the screen.
  void place(QWidget* owner) {
    adjustSize();
    const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect room = screen->availableGeometry();
    move(centredWithin(size(), owner ? owner->window()->frameGeometry().center() : room.center(),
                       room));
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      close();
      return;
    }
    QWidget::keyPressEvent(event);
  }

 private:
  QPushButton* addButton(const QString& text, const QString& name, QHBoxLayout* row) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(name);
    const QSize size = button->fontMetrics().size(Qt::TextSingleLine, text);
    button->setFixedSize(size.width() + 4 * kControlPadding, size.height() + kControlPadding);
    row->addWidget(button);
    return button;
  }
};

// Closes an address window when its owner is closed, hidden by the program or deleted.
class CloseWithOwner : public QObject {
 public:
  CloseWithOwner(QWidget& owner, QWidget& box) : QObject(&box), box_(&box) {
    owner.installEventFilter(this);
    connect(&owner, &QObject::destroyed, &box, &QWidget::close);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    const bool gone =
        event->type() == QEvent::Close || (event->type() == QEvent::Hide && !event->spontaneous());
    if (gone && box_) box_->close();
    return false;
  }

 private:
  QPointer<QWidget> box_;
};

}  // namespace

bool desktopBrowser(const std::string& url) {
  return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

QWidget* openInBrowser(const std::string& url, const BrowserLauncher& launcher, QWidget* owner) {
  if (launcher(url)) return nullptr;
  const QString address = QString::fromStdString(url);
  if (owner) {
    for (QWidget* shown : QApplication::topLevelWidgets()) {
      if (shown->isVisible() && shown->property(kAddressProperty).toString() == address &&
          shown->property(kOwnerProperty).value<QObject*>() == owner) {
        shown->raise();
        shown->activateWindow();
        return shown;
      }
    }
  }
  auto* box = new AddressBox(address, owner);
  if (owner) new CloseWithOwner(*owner, *box);
  box->place(owner);
  box->show();
  box->activateWindow();
  box->setFocus();
  return box;
}

}  // namespace GUI
