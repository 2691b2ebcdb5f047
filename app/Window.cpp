#include "app/Window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSizeGrip>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "app/Elements.h"
#include "app/Resources.h"
#include "app/Theme.h"
#include "app/TitleBar.h"

namespace GUI {

namespace {

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

QStringList toList(const std::vector<std::string>& texts) {
  QStringList list;
  for (const auto& text : texts) list.append(q(text));
  return list;
}

// Gathers the call operators of several lambdas in one object, so that std::visit picks the one
// for the element's type. An element type that no lambda accepts is a compile error. The base
// classes are deduced from the braces, which needs C++20 without a deduction guide.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// The ampersand marks the keyboard shortcut in a menu text and is not part of the event name:
// "E&xit" gives "Exit", the name that Event::closed() compares with.
std::string eventNameOfEntry(const std::string& entry) {
  std::string name;
  for (char c : entry)
    if (c != '&') name += c;
  return name;
}

// Decides whether an element takes the free width of its row. A text with bounded lines but no
// size has to, because build() gives it a box of width 0.
bool stretches(const Element& element) {
  if (std::holds_alternative<MenuSpec>(element)) return true;  // a menu bar spans the window
  if (auto* text = std::get_if<TextSpec>(&element))
    return text->stretch || (!text->size && text->boundedLines > 0);
  if (auto* combo = std::get_if<ComboSpec>(&element)) return combo->stretch;
  return false;
}

}  // namespace

// A 200 x 100 window centred on (50, 300) starts at (-49, 251); in a room of 1000 x 800 at the
// origin the left edge is then clamped to 0, which gives (0, 251).
QPoint centredWithin(const QSize& size, const QPoint& centre, const QRect& room) {
  QRect placed(QPoint(0, 0), size);
  placed.moveCenter(centre);
  // QRect::right() is the last column inside the rectangle, hence the + 1. The max() keeps the
  // upper bound from falling below the lower one, which std::clamp requires; a window wider than
  // the room then lands on its left edge.
  placed.moveLeft(std::clamp(placed.left(), room.left(),
                             std::max(room.left(), room.right() - placed.width() + 1)));
  placed.moveTop(std::clamp(placed.top(), room.top(),
                            std::max(room.top(), room.bottom() - placed.height() + 1)));
  return placed.topLeft();
}

// If the digit 0 is 7 pixels wide and a line takes 15, then 20 characters by 2 lines give 140 x
// 30. Zero characters are valid and give width 0, for callers that need just the height.
QSize charBox(const QFont& font, int chars, int lines) {
  QFontMetrics metrics(font);
  return {chars * metrics.horizontalAdvance(u'0'), lines * metrics.lineSpacing()};
}

Window::Window(const std::vector<Row>& rows, const WindowOptions& options) {
  const Theme& look = currentTheme();
  // Only a dialog is kept above the window it belongs to.
  Qt::WindowFlags flags = (options.dialog ? Qt::Dialog : Qt::Window) | Qt::FramelessWindowHint;
  if (options.keepOnTop) flags |= Qt::WindowStaysOnTopHint;
  setWindowFlags(flags);
  QVBoxLayout* column = themedColumn(*this, q(options.title), loadIcon(options.windowIcon));

  // Title colours from the options replace the theme's as a pair; there is no mixing of one from
  // each.
  TitleColours colours = options.titleColours.value_or(
      TitleColours{look.titleText.toStdString(), look.titleBackground.toStdString()});
  titleBar_ = new TitleBar(loadPicture(options.titleBarIcon), q(options.title), q(colours.text),
                           q(colours.background), this);
  // The window disappears at once, but closed_ stays false until close() is called or a close
  // event arrives. The caller learns of the click from the empty event.
  connect(titleBar_, &TitleBar::closeRequested, this, [this] {
    hide();
    post(std::nullopt);
  });
  column->addWidget(titleBar_);

  auto* body = new QVBoxLayout;
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(2);
  column->addLayout(body);
  for (const Row& row : rows) {
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    // One stretching element is enough to use up the free width, so such a row gets no spacers,
    // not even when rows are to be centred.
    bool anyStretch = false;
    for (const Element& element : row) anyStretch = anyStretch || stretches(element);
    const bool grip = row.size() == 1 && std::holds_alternative<SizeGripSpec>(row.front());
    const bool menu = !row.empty() && std::holds_alternative<MenuSpec>(row.front());
    const bool centre = options.centreRows && !anyStretch && !grip;
    // Elements keep a small pad around them, as the window itself has no margins.
    if (!grip && !menu) line->setContentsMargins(5, 2, 5, 2);
    if (grip) line->addStretch(1);
    // This spacer and the equal one added after the elements share the free width, which centres
    // the row.
    if (centre) line->addStretch(1);
    for (const Element& element : row) {
      QWidget* widget = build(element);
      Qt::Alignment align = Qt::AlignVCenter;
      if (std::holds_alternative<SizeGripSpec>(element)) align = Qt::AlignBottom | Qt::AlignRight;
      // An empty alignment lets the menu bar fill its whole cell; with an alignment flag the
      // layout would keep it at its preferred width.
      if (std::holds_alternative<MenuSpec>(element)) align = Qt::Alignment();
      line->addWidget(widget, stretches(element) ? 1 : 0, align);
    }
    if (centre || (!anyStretch && !grip)) line->addStretch(1);  // else rows keep to the left
    body->addLayout(line);
  }
}

Window::~Window() = default;

QWidget* Window::build(const Element& element) {
  return std::visit(
      Overloaded{
          [this](const TextSpec& spec) -> QWidget* {
            QLabel* label = nullptr;
            if (spec.size) {
              const QSize box = charBox(font(), spec.size->width, spec.size->height);
              label = new ElidedLabel(q(spec.text), box, spec.size->height, this);
              if (spec.stretch)
                label->setMinimumSize(box);
              else
                label->setFixedSize(box);
            } else if (spec.boundedLines > 0) {
              const QSize box(0, charBox(font(), 0, spec.boundedLines).height());
              label = new ElidedLabel(q(spec.text), box, spec.boundedLines, this);
              label->setFixedHeight(box.height());
              label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            } else {
              label = new QLabel(q(spec.text), this);
              label->setTextFormat(Qt::PlainText);
            }
            addElement(spec.key, label);
            return label;
          },
          [this](const ComboSpec& spec) -> QWidget* {
            auto* combo = new QComboBox(this);
            makeEliding(*combo);
            // What is typed is what is used: no completion of a typed "/dev/tty" to the listed
            // "/dev/ttyS0", of "COM1" to "COM10" or of "com1" to "COM1" (Enter takes a listed
            // entry only when it is spelt exactly so); the list still offers the ports.
            combo->setCompleter(nullptr);
            combo->setInsertPolicy(QComboBox::NoInsert);
            setEntries(*combo, toList(spec.entries));
            combo->setEditText(q(spec.initial));
            QSize box = charBox(combo->font(), spec.size.width, spec.size.height);
            combo->setMinimumSize(box.width(), box.height() + kControlPadding);
            addElement(spec.key, combo);
            return combo;
          },
          [this](const ImageSpec& spec) -> QWidget* {
            auto* image = new Picture(loadPicture(spec.file), this);
            addElement(spec.file, image);
            return image;
          },
          [this](const ButtonSpec& spec) -> QWidget* {
            auto* button = new QPushButton(q(spec.text), this);
            if (spec.size) {
              QSize box = charBox(button->font(), spec.size->width, spec.size->height);
              button->setFixedSize(box.width(), box.height() + kControlPadding);
            } else {
              QSize text = button->fontMetrics().size(Qt::TextSingleLine, button->text());
              button->setFixedSize(text.width() + 4 * kControlPadding,
                                   text.height() + kControlPadding);
            }
            connect(button, &QPushButton::clicked, this, [this, key = spec.key] { post(key); });
            addElement(spec.key, button);
            return button;
          },
          [this](const ProgressSpec& spec) -> QWidget* {
            auto* bar = new QProgressBar(this);
            bar->setOrientation(Qt::Horizontal);
            bar->setRange(0, spec.maximum);
            bar->setValue(0);
            bar->setTextVisible(false);
            bar->setFixedSize(charBox(bar->font(), spec.length, 1).width(), spec.thickness);
            addElement(spec.key, bar);
            return bar;
          },
          [this](const MenuSpec& spec) -> QWidget* {
            auto* bar = new QMenuBar(this);
            bar->setNativeMenuBar(false);  // drawn inside the window
            bar->setFont(QFont(q(spec.fontFamily), spec.fontPointSize));
            for (const auto& [title, entries] : spec.menus) {
              QMenu* menu = bar->addMenu(q(title));
              menu->setFont(bar->font());
              for (const auto& entry : entries) {
                QAction* action = menu->addAction(q(entry));
                connect(action, &QAction::triggered, this,
                        [this, name = eventNameOfEntry(entry)] { post(name); });
              }
            }
            addElement(spec.key, bar);
            return bar;
          },
          [this](const SizeGripSpec&) -> QWidget* { return new QSizeGrip(this); },
      },
      element);
}

// A widget with a repeated key still gets the object name and is shown, but it enters none of the
// lists: update() does not reach it and its value is not reported. The stored pointers are not
// owned here; the widgets live as children of the window.
void Window::addElement(const std::string& key, QWidget* widget) {
  widget->setObjectName(q(key));
  if (elements_.contains(key)) return;  // a repeated key keeps addressing the first element
  elements_[key] = widget;
  order_.push_back(key);
  if (auto* combo = qobject_cast<QComboBox*>(widget))
    comboValues_.emplace_back(key, combo);
  else if (auto* label = qobject_cast<QLabel*>(widget);
           label && dynamic_cast<Picture*>(widget) == nullptr)  // a text, not the logo
    labelValues_.emplace_back(key, label);
}

QWidget* Window::element(const std::string& key) const {
  auto found = elements_.find(key);
  return found == elements_.end() ? nullptr : found->second;
}

std::vector<std::string> Window::keys() const {
  return order_;
}

// Nothing is woken here. The handlers that call this run inside the dispatch of read(), which
// looks at the queue again after each pass.
void Window::post(std::optional<std::string> name) {
  events_.push_back(std::move(name));
}

// Returns one event per call, so two queued clicks need two reads and come back in order. The
// values are those at the time of return, not those at the click.
Event Window::read(std::optional<int> timeoutMs) {
  if (events_.empty()) {
    // The application's own event dispatch sleeps until the timer or a user action wakes it: no
    // nested loop to start and stop on every pass of an idle window.
    readTimer_.setSingleShot(true);
    // A negative time-out counts as 0. The loop below relies on the single shot: the timer becomes
    // inactive once it has fired, whereas a repeating one would stay active and the wait would not
    // time out.
    if (timeoutMs) readTimer_.start(std::max(0, *timeoutMs));
    while (events_.empty() && (!timeoutMs || readTimer_.isActive()))
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // A user event can end the wait early, and a timer left running would wake a later dispatch
    // for nothing.
    readTimer_.stop();
  } else {
    // Keep the display current even when the user queues events faster than they are read.
    QCoreApplication::processEvents();
  }
  Event event;
  if (events_.empty()) {
    event.name = kTimeoutEvent;
  } else {
    event.name = events_.front();
    events_.pop_front();
  }
  event.values = values();
  return event;
}

// addElement() lets each key in once, so the two loops cannot overwrite each other's results.
std::map<std::string, std::string> Window::values() const {
  std::map<std::string, std::string> result;
  for (const auto& [key, combo] : comboValues_) result[key] = combo->currentText().toStdString();
  for (const auto& [key, label] : labelValues_) result[key] = label->text().toStdString();
  return result;
}

// An unknown key gives a null widget, on which every cast fails, so the call does nothing; the
// same goes for an element that is none of these types.
void Window::update(const std::string& key, const std::string& text) {
  QWidget* widget = element(key);
  // ElidedLabel must be tested before its base QLabel: QLabel::setText() is not virtual, so a call
  // through the base would bypass one declared in the derived class.
  if (auto* elided = qobject_cast<ElidedLabel*>(widget))
    elided->setText(q(text));
  else if (auto* label = qobject_cast<QLabel*>(widget))
    label->setText(q(text));
  else if (auto* combo = qobject_cast<QComboBox*>(widget))
    combo->setEditText(q(text));
  else if (auto* button = qobject_cast<QPushButton*>(widget))
    button->setText(q(text));
}

void Window::updateEntries(const std::string& key, const std::vector<std::string>& entries) {
  auto* combo = qobject_cast<QComboBox*>(element(key));
  if (combo) setEntries(*combo, toList(entries));
}

void Window::updateBar(const std::string& key, int count) {
  // QProgressBar ignores a value outside its range, so a count above the maximum leaves the bar
  // where it was.
  if (auto* bar = qobject_cast<QProgressBar*>(element(key))) bar->setValue(count);
}

void Window::normal() {
  // showNormal() also shows a hidden window, so it is called just when there is a state to leave.
  if (isMinimized() || isMaximized()) showNormal();
}

void Window::disable() {
  // Disabling reaches the child widgets too, so the buttons of the title bar stop responding along
  // with the rows.
  setEnabled(false);
}
void Window::enable() {
  setEnabled(true);
}

void Window::close() {
  // Must be set first: QWidget::close() runs closeEvent(), which would otherwise queue a close
  // event for a closing the program itself asked for. The qualified call avoids calling this
  // method again.
  closed_ = true;
  QWidget::close();
}

void Window::closeEvent(QCloseEvent* event) {
  // Closed by the window system (not through close()): the loop learns it from its next read.
  if (!closed_) post(std::nullopt);
  // Marks the closing as reported, so a second close event queues nothing more.
  closed_ = true;
  event->accept();
}

void Window::keepAbove(QWidget& owner) {
  winId();  // the native window exists now, so the relation is known before it is mapped
  if (QWindow* handle = windowHandle()) handle->setTransientParent(owner.window()->windowHandle());
  // Before the first show the layout has not yet given the window its final size, and centring
  // needs that size.
  adjustSize();
  const QPoint centre = owner.window()->frameGeometry().center();
  if (const QScreen* screen = owner.screen())
    move(centredWithin(size(), centre, screen->availableGeometry()));
}

}  // namespace GUI
