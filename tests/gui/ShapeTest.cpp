// The main window holds its shape whatever it shows: long port names and results are shortened in
// the middle (in full in tooltips, in the event values and on the clipboard), and the size and
// the result columns stay put. Also the windows that belong to others (instructions window,
// address window), the keyboard focus and the disabled logo as drawn.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QStyleHints>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include "GuiTestSupport.h"
#include "app/Browser.h"
#include "app/Elements.h"
#include "app/Theme.h"
#include "app/TitleBar.h"

namespace {

using namespace GuiTest;
using ClassDefinition::Sensor;

// fromUtf8 decodes the literal's three UTF-8 bytes into the one character U+2026, so contains()
// and endsWith() below look for a single character, not three dots.
const QString kEllipsis = QString::fromUtf8("\u2026");
// Too long for both the result label and the drop-down field, so it is shortened in each. Its tail
// "port0" is what the shortening test expects to survive at the end.
const std::string kByIdPort = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
const std::string kMediumPort = "/tmp/kvs-sensor-1234/sensor";

// Where each element of the result display and the drop-down sits in the window, and the
// window's size.
struct Shape {
  QSize window;
  std::map<std::string, QRect> places;
  // Compares the window size and then the whole map, so one element that moves or changes its
  // width or height makes two shapes unequal. EXPECT_EQ relies on it.
  bool operator==(const Shape&) const = default;
};

Shape shapeOf(GUI::Window& window) {
  // A changed text only posts a layout request. Handling the pending events first lets the layout
  // settle; otherwise the old places would be measured and a shift could go unnoticed.
  QCoreApplication::processEvents();
  Shape shape{window.size(), {}};
  for (const char* key : {"TxtDevice", "TxtComport", "TxtAddress", "TxtBaudrate", "TxtParity",
                          "TxtStopBits", "TxtByteOrder", "SpaceHolder4", "COMPORT", "StartScan",
                          "ProgressInfo", "korvaneSmall1.gif"}) {
    QWidget* element = window.element(key);
    // The function returns a value, so a fatal gtest assertion, which returns nothing, can't be
    // used here. The exception ends the calling test as failed and names the missing key.
    if (!element) throw std::runtime_error(std::string("no element ") + key);
    // mapTo gives coordinates relative to the window, however deeply the element is nested, so
    // shapes of two windows at different screen positions can be compared.
    shape.places[key] = QRect(element->mapTo(&window, QPoint(0, 0)), element->size());
  }
  return shape;
}

// gtest finds this by argument-dependent lookup and prints both shapes when they differ. It writes
// x, y and width of each element; the element heights are compared but not printed.
std::ostream& operator<<(std::ostream& out, const Shape& shape) {
  out << shape.window.width() << "x" << shape.window.height();
  for (const auto& [key, place] : shape.places)
    out << " " << key << "@" << place.x() << "," << place.y() << "+" << place.width();
  return out;
}

// Fills a Sensor the way a finished search would and writes it to the window. The address 247 from
// the constructor is replaced by ConfigMB's 5, and the display then reads "Address: 5", "Baudrate:
// 19200", "Parity: Even" for "E" and "ByteOrder: 2301" for 2, as kExpectedCopy spells out.
void showResult(GUI::Window& window, const std::string& device, const std::string& port,
                const std::string& notes, Modbus::StopBitsValue stopBits = 1) {
  Sensor Device("not yet defined", port, 247);
  Device.Device = device;
  Device.ConfigMB(5, 19200, "E", 1, 2, 0.04);
  // Set after ConfigMB, which was given the number 1, so that the caller's value is the one that
  // stays. The type holds a number or a text, which lets a test pass "Not valid!".
  Device.StopBits = stopBits;
  Device.Exceptionmessage = notes;
  GUI::writeTXTOutput(window, Device);
}

GUI::ElidedLabel& elided(const GUI::Window& window, const std::string& key) {
  // qobject_cast yields null for an element of another type, so a plain label in this place also
  // ends in the exception below rather than in a bad reference.
  auto* shown = qobject_cast<GUI::ElidedLabel*>(window.element(key));
  if (!shown) throw std::runtime_error("no shortening label " + key);
  return *shown;
}

GUI::ElidingLineEdit& portField(const GUI::Window& window) {
  auto* field = qobject_cast<GUI::ElidingLineEdit*>(combo(window)->lineEdit());
  if (!field) throw std::runtime_error("the drop-down has no shortening field");
  return *field;
}

TEST(WindowShape, SizeAndColumnsHoldWithAnyPortNameAndResult) {
  auto window = GUI::SetLayout({"/dev/ttyUSB0"});
  // The baseline for the whole test, taken while only the captions are shown. Later shapes are
  // compared with this one and not with the one before, so small shifts can't add up unseen.
  const Shape idle = shapeOf(*window);

  // Built with a long first port, the window has the same shape.
  EXPECT_EQ(shapeOf(*GUI::SetLayout({kByIdPort, kMediumPort})), idle);

  // Five notes, one of them more than 300 characters wide, so the text exceeds the notes label
  // both in lines and in width.
  const std::string longNotes =
      "Error - No DD Matched, check \"DDs\" folder for DD existance\n"
      "Error - Failed to read ByteOrder\nError - Failed to read StopBit \n"
      "Error - " +
      std::string(300, 'x') + "\nError - a fifth note\n";
  struct Case {
    const char* what;
    std::function<void()> act;
  };
  // The cases run in this order on the same window and build on each other: "long port kept after
  // the field loses the focus" needs the port typed by the case before it. Keep the order when
  // adding one.
  const std::vector<Case> cases{
      {"long entries",
       [&] {
         window->updateEntries("COMPORT", {"/dev/ttyUSB0", kByIdPort, kMediumPort});
       }},
      {"long typed port",
       [&] {
         portField(*window).clear();
         QTest::keyClicks(&portField(*window), QString::fromStdString(kByIdPort));
       }},
      {"long port kept after the field loses the focus",
       [&] { window->element("StartScan")->setFocus(); }},
      {"medium port in the result",
       [&] { showResult(*window, "RTA05-D2.03.00", kMediumPort, ""); }},
      {"long port in the result",
       [&] {
         showResult(*window, "RTA05-D2.03.00", kByIdPort, "Error - Failed to read StopBit ");
       }},
      {"long identity, marker texts, five notes",
       [&] {
         // W is among the widest letters, so 120 of them go far beyond the column. The port name
         // is doubled as well, and StopBits carries a text in place of a number.
         showResult(*window, std::string(120, 'W'), kByIdPort + kByIdPort, longNotes,
                    std::string("Not valid!"));
       }},
      {"identity with control characters",
       [&] { showResult(*window, "RTA\n05\r\x1b[2J", kByIdPort, "Error - one\n\n\nError - two"); }},
      {"no answer", [&] { window->update("TxtDevice", GUI::kNotFound); }},
  };
  for (const Case& c : cases) {
    c.act();
    EXPECT_EQ(shapeOf(*window), idle) << c.what;
  }
}

TEST(WindowShape, LongTextsAreShortenedInTheMiddleAndWholeInTheirTooltip) {
  auto window = GUI::SetLayout({"/dev/ttyUSB0"});
  showResult(*window, "RTA05-D2.03.00", kByIdPort, "");
  // The shortening depends on the label's width, so the layout has to be settled before the shown
  // text is measured.
  QCoreApplication::processEvents();

  GUI::ElidedLabel& port = elided(*window, "TxtComport");
  const QString full = QString::fromStdString("Comport: " + kByIdPort);
  EXPECT_EQ(port.text(), full) << "the label keeps the whole text";
  EXPECT_EQ(port.toolTip(), full);
  EXPECT_TRUE(port.isElided());
  // text() returns what was set and shownText() what is drawn; the checks from here on concern the
  // drawn one.
  const QString shown = port.shownText();
  EXPECT_TRUE(shown.startsWith("Comport: /")) << "the caption stays whole: " << shown.toStdString();
  EXPECT_TRUE(shown.endsWith("port0")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(kEllipsis));
  EXPECT_LE(port.fontMetrics().horizontalAdvance(shown), port.contentsRect().width());

  // Short texts are shown as they are, without a tooltip; the sizes in characters leave room for
  // the texts the search gives (the longest identity is 14 characters).
  for (const auto& [key, text] : std::vector<std::pair<std::string, std::string>>{
           {"TxtDevice", "Found Device: RTA05-D2.03.00"},
           {"TxtDevice", GUI::kNotFound},
           {"TxtComport", "Comport: /dev/ttyUSB10"},
           {"TxtStopBits", "StopBits: Not valid!"},
           {"TxtByteOrder", "ByteOrder: Not valid!"},
           {"TxtBaudrate", "Baudrate: 115200"},
           {"TxtAddress", "Address: 247"}}) {
    // The labels are reused, so this also shows that old state is cleared: TxtComport still has
    // the long port's tooltip until "Comport: /dev/ttyUSB10" replaces it.
    window->update(key, text);
    EXPECT_FALSE(elided(*window, key).isElided()) << text;
    EXPECT_EQ(elided(*window, key).shownText().toStdString(), text);
    EXPECT_TRUE(elided(*window, key).toolTip().isEmpty()) << text;
  }

  // The drop-down: shortened while another element has the focus, whole while being edited; the
  // text read for the scan is always the whole one.
  GUI::ElidingLineEdit& field = portField(*window);
  window->update("COMPORT", kByIdPort);
  // Moves the focus out of the drop-down first, because the field shows its whole text while it is
  // being edited and nothing would be shortened.
  window->element("StartScan")->setFocus();
  EXPECT_TRUE(field.isElided());
  EXPECT_TRUE(field.shownText().contains(kEllipsis));
  EXPECT_EQ(field.toolTip().toStdString(), kByIdPort);
  click(*window, "StartScan");
  EXPECT_EQ(window->read(100).values.at("COMPORT"), kByIdPort);
  // Going back to a short name must undo both effects, the shortening and the tooltip, without the
  // field gaining the focus.
  window->update("COMPORT", "/dev/ttyUSB0");
  EXPECT_FALSE(field.isElided());
  EXPECT_TRUE(field.toolTip().isEmpty());
  // Its entries carry their whole names as tooltips.
  window->updateEntries("COMPORT", {kByIdPort});
  EXPECT_EQ(combo(*window)->itemData(0, Qt::ToolTipRole).toString().toStdString(), kByIdPort);
}

TEST(WindowShape, NotesKeepThreeLinesAndSayWhenMoreAreLeftOut) {
  auto window = GUI::SetLayout({"/dev/ttyUSB0"});
  GUI::ElidedLabel& notes = elided(*window, "SpaceHolder4");
  QCoreApplication::processEvents();

  const std::string three =
      "Error - No DD Matched, check \"DDs\" folder for DD existance\n"
      "Error - Failed to read ByteOrder\nError - Failed to read StopBit ";
  // Two line breaks make exactly three lines, the most the label shows, so nothing may be cut and
  // no ellipsis may appear.
  window->update("SpaceHolder4", three);
  EXPECT_FALSE(notes.isElided()) << "every note the search writes fits";
  EXPECT_EQ(notes.shownText().toStdString(), three);
  EXPECT_GE(notes.height(), 3 * notes.fontMetrics().lineSpacing());

  // Now there are five lines. Three remain, the last of them ending in the ellipsis to show that
  // text was left out, while the tooltip still has all five.
  window->update("SpaceHolder4", three + "\nError - fourth\nError - fifth");
  QStringList lines = notes.shownText().split('\n');
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines.back().endsWith(kEllipsis)) << lines.back().toStdString();
  EXPECT_EQ(notes.toolTip().toStdString(), three + "\nError - fourth\nError - fifth");
}

class CopyResult : public ::testing::Test {
 protected:
  // window_ is declared further down but has its initializer, so it exists before this body runs.
  // The text "before" marks the clipboard: a test that still finds it knows that nothing was
  // copied.
  CopyResult() {
    QGuiApplication::clipboard()->setText("before");
    window_->activateWindow();
    window_->raise();
    // Shortcuts and keyboard focus work only in an active window. ASSERT_TRUE can't be used in a
    // constructor because it contains a return with a value expression, hence EXPECT_TRUE.
    EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  }
  static std::string clipboard() { return QGuiApplication::clipboard()->text().toStdString(); }
  QAction* copyAction() const { return window_->findChild<QAction*>("copyResult"); }

  std::unique_ptr<GUI::Window> window_ = GUI::SetLayout({"/dev/ttyUSB0"});
};

// Belongs to showResult with "RTA05-D2.03.00", kByIdPort and two notes. The second note is passed
// with a trailing space, which is gone here, and each line ends with a line break. kByIdPort has
// to stay defined above this constant, since both are initialized in the order of the file.
const std::string kExpectedCopy =
    "Found Device: RTA05-D2.03.00\n"
    "Comport: " +
    kByIdPort +
    "\n"
    "Address: 5\n"
    "Baudrate: 19200\n"
    "Parity: Even\n"
    "StopBits: 1\n"
    "ByteOrder: 2301\n"
    "Error - Failed to read ByteOrder\n"
    "Error - Failed to read StopBit\n";

TEST_F(CopyResult, PutsTheSettingsAsShownOnTheClipboard) {
  showResult(*window_, "RTA05-D2.03.00", kByIdPort,
             "Error - Failed to read ByteOrder\nError - Failed to read StopBit ");
  ASSERT_NE(copyAction(), nullptr);
  EXPECT_EQ(copyAction()->text(), "Copy result");
  EXPECT_EQ(copyAction()->shortcut(), QKeySequence(QKeySequence::Copy));
  // Checks the text by itself before the clipboard is involved, so a failure tells whether the
  // wording or the copying is at fault.
  EXPECT_EQ(GUI::resultText(*window_), kExpectedCopy);
  copyAction()->trigger();
  EXPECT_EQ(clipboard(), kExpectedCopy) << "the whole port name, not the shortened one";
}

TEST_F(CopyResult, CtrlCCopiesUnlessThePortFieldHasASelection) {
  showResult(*window_, "RTA05-D2.03.00", kByIdPort,
             "Error - Failed to read ByteOrder\nError - Failed to read StopBit ");
  window_->element("StartScan")->setFocus();
  // The key goes to the window, not to a chosen widget, so Qt decides between the focused widget
  // and the action's shortcut as it does for a real key press.
  QTest::keyClick(window_->windowHandle(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard(), kExpectedCopy);

  // In the port field: without a selection the result, with one the selected text.
  QGuiApplication::clipboard()->setText("before");
  GUI::ElidingLineEdit& field = portField(*window_);
  field.setFocus();
  // Gaining the focus may leave text selected in a line edit, and a selection would change what
  // Ctrl+C copies.
  field.deselect();
  QTest::keyClick(window_->windowHandle(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard(), kExpectedCopy);
  // Selects characters 0 to 3 of "/dev/ttyUSB0", which is "/dev". With a selection the field
  // handles the key itself and the result is not copied.
  field.setSelection(0, 4);
  QTest::keyClick(window_->windowHandle(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard(), "/dev");
}

TEST_F(CopyResult, ContextMenuOfTheResultArea) {
  // A right click on `key`, or `below` pixels under its bottom edge.
  auto menuOn = [this](const char* key, int below = -3) -> QMenu* {
    QWidget* label = window_->element(key);
    // With the default of -3 the point lies just inside the label: y is 17 for a height of 20.
    // With 1 it is 21, beyond the label's bottom edge, in the gap below it.
    const QPoint at(3, label->height() + below);
    QContextMenuEvent request(QContextMenuEvent::Mouse, at, label->mapToGlobal(at));
    QCoreApplication::sendEvent(label, &request);
    return window_->findChild<QMenu*>("resultMenu");
  };
  // Nothing to copy yet: the entry is there but disabled; so is "Open sensor…", while a saved
  // sensor file can always be opened.
  QPointer<QMenu> menu = menuOn("TxtParity");
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 3);
  // Only the start is compared because a menu text may carry its shortcut after a tab, as "Open
  // sensor…" does with Ctrl+O.
  EXPECT_TRUE(menu->actions().front()->text().startsWith("Copy result"));
  EXPECT_FALSE(menu->actions().front()->isEnabled());
  EXPECT_TRUE(menu->actions()[1]->text().startsWith(QString::fromUtf8("Open sensor\u2026\tCtrl+O")));
  EXPECT_FALSE(menu->actions()[1]->isEnabled());
  EXPECT_TRUE(menu->actions()[2]->text().startsWith(QString::fromUtf8("Open sensor file\u2026")));
  EXPECT_TRUE(menu->actions()[2]->isEnabled());
  menu->close();
  // A deletion posted with deleteLater waits for the event loop. Running it now makes sure the
  // next findChild in menuOn can't return this closed menu, and that the nullptr checks at the end
  // hold.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  showResult(*window_, "RTA05-D2.03.00", kByIdPort,
             "Error - Failed to read ByteOrder\nError - Failed to read StopBit ");
  // On the labels and in the gaps between them.
  for (const auto& [key, below] : std::vector<std::pair<const char*, int>>{
           {"TxtDevice", -3}, {"TxtByteOrder", -3}, {"SpaceHolder4", -3}, {"TxtComport", 1}}) {
    menu = menuOn(key, below);
    ASSERT_NE(menu, nullptr) << key;
    EXPECT_TRUE(menu->isVisible());
    ASSERT_TRUE(menu->actions().front()->isEnabled()) << key;
    EXPECT_TRUE(menu->actions()[1]->isEnabled()) << key;
    // Reset in each round, otherwise the text copied in the round before would satisfy the check
    // below.
    QGuiApplication::clipboard()->setText("before");
    menu->actions().front()->trigger();
    EXPECT_EQ(clipboard(), kExpectedCopy) << key;
    menu->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Elsewhere in the window there is no such menu.
  EXPECT_EQ(menuOn("StartScan"), nullptr);
  EXPECT_EQ(menuOn("ProgressInfo"), nullptr);
}

TEST_F(CopyResult, NothingIsCopiedWithoutAResult) {
  struct Case {
    const char* what;
    std::function<void()> act;
  };
  Sensor Device("not yet defined", "/dev/ttyUSB0", 247);
  // All cases share one window, and the last one first shows a result and then resets it. An empty
  // result text must come from the reset, not from a window that was never filled.
  for (const Case& c : std::vector<Case>{
           {"captions only", [] {}},
           {"no answer", [this] { window_->update("TxtDevice", GUI::kNotFound); }},
           {"reset after a result",
            [&] {
              showResult(*window_, "RTA05-D2.03.00", kByIdPort, "");
              GUI::resetTXTOutput(*window_, Device);
            }},
       }) {
    c.act();
    EXPECT_EQ(GUI::resultText(*window_), "") << c.what;
    EXPECT_FALSE(GUI::copyResult(*window_)) << c.what;
    // The action is tried as well as the direct call, since the user reaches copying through it.
    // Neither may replace the clipboard with an empty text.
    copyAction()->trigger();
    EXPECT_EQ(clipboard(), "before") << c.what << ": the clipboard is left alone";
  }
}

TEST(WindowShape, ControlCharactersFromTheSensorAreShownAsEscapes) {
  auto window = GUI::SetLayout({"/dev/ttyUSB0"});
  // The line break, the escape character and the tab each come out as visible text: the single
  // byte 0x1b becomes the four characters \x1b. Drawn raw, the line break would split the one-line
  // label.
  showResult(*window, "RTA05\n\x1b[2J", "/dev/tty\tUSB0", "");
  EXPECT_EQ(text(*window, "TxtDevice"), "Found Device: RTA05\\n\\x1b[2J");
  EXPECT_EQ(text(*window, "TxtComport"), "Comport: /dev/tty\\tUSB0");
}

TEST(OwnedWindows, InstructionsWindowIsKeptAboveAndOverTheMainWindow) {
  auto main = GUI::SetLayout({"/dev/ttyUSB0"});
  main->move(100, 80);
  auto manual = GUI::manualLayout(Settings::AppSettings{}, main.get());
  ASSERT_NE(manual->windowHandle(), nullptr);
  // The transient parent is what tells the window system which window this one belongs to. Both
  // native windows must exist for that, which is why the handle is checked first.
  EXPECT_EQ(manual->windowHandle()->transientParent(), main->windowHandle());
  // The window system keeps only dialogs above the window they belong to.
  EXPECT_EQ(manual->windowType(), Qt::Dialog);
  EXPECT_TRUE(manual->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(manual->windowFlags() & Qt::FramelessWindowHint);
  const QRect room = main->screen()->availableGeometry();
  EXPECT_TRUE(room.contains(manual->frameGeometry())) << "within the screen";
  // The centre can be expected only if a centred window fits on the screen; otherwise it has to be
  // shifted. Example: a 400x300 window has its centre at (199,149); for a main window centred at
  // (500,400) it is moved by (301,251) and must lie within the screen from there.
  if (manual->width() < room.width() && manual->height() < room.height() &&
      room.contains(QRect(QPoint(), manual->size())
                        .translated(main->frameGeometry().center() -
                                    QRect(QPoint(), manual->size()).center()))) {
    // manhattanLength adds the horizontal and vertical distance, so 2 allows one pixel of integer
    // rounding in each direction.
    EXPECT_LE((manual->frameGeometry().center() - main->frameGeometry().center()).manhattanLength(),
              2)
        << "over the main window's centre";
  }
  // Its texts keep the theme's font as a dialog too.
  EXPECT_EQ(label(*manual, "Manual")->font().family(), GUI::currentTheme().fontFamily);
}

TEST(OwnedWindows, AnAddressNoBrowserOpenedIsShownOnOneSelectableLine) {
  auto main = GUI::SetLayout({"/dev/ttyUSB0"});
  auto manual = GUI::manualLayout(Settings::AppSettings{}, main.get());
  std::vector<std::string> asked;
  // Both functions take the place of the browser call and record the address, so no browser is
  // started. The returned value decides the path: true means opened and gives no window, false
  // brings up the address window.
  auto opens = [&](const std::string& url) {
    asked.push_back(url);
    return true;
  };
  auto fails = [&](const std::string& url) {
    asked.push_back(url);
    return false;
  };
  EXPECT_EQ(GUI::openInBrowser("https://a.example/", opens, manual.get()), nullptr);

  const std::string url = "https://dd.example/download/devicedescriptions/?lang=en";
  // A QPointer turns null when its widget is deleted, so the end of the test can check for the
  // deletion without touching a dangling pointer.
  QPointer<QWidget> box = GUI::openInBrowser(url, fails, manual.get());
  // Each address was tried exactly once, and the browser call came before the window was shown.
  EXPECT_EQ(asked, (std::vector<std::string>{"https://a.example/", url}));
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_FALSE(box->isModal());
  EXPECT_EQ(box->windowTitle(), "No web browser");
  EXPECT_EQ(box->windowType(), Qt::Dialog);
  EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
  ASSERT_NE(box->windowHandle(), nullptr);
  EXPECT_EQ(box->windowHandle()->transientParent(), manual->windowHandle());

  // One line holding the whole address, selected, read-only, wide enough to show all of it.
  auto* address = box->findChild<QLineEdit*>("address");
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(address->text().toStdString(), url);
  EXPECT_TRUE(address->isReadOnly());
  EXPECT_EQ(address->selectedText().toStdString(), url);
  // Strictly wider than the text, because the field's frame and margins take some of the width
  // too.
  EXPECT_GT(address->width(), address->fontMetrics().horizontalAdvance(address->text()));
  // Themed: the theme's style sheet and font, the program's title bar.
  EXPECT_EQ(box->styleSheet(), GUI::styleSheet(GUI::currentTheme()));
  EXPECT_EQ(address->font().family(), GUI::currentTheme().fontFamily);
  for (QLabel* text : box->findChildren<QLabel*>())
    EXPECT_EQ(text->font().family(), GUI::currentTheme().fontFamily) << text->text().toStdString();
  ASSERT_NE(box->findChild<GUI::TitleBar*>(), nullptr);
  EXPECT_EQ(box->findChild<GUI::TitleBar*>()->title(), "No web browser");
  const QImage drawn = box->grab().toImage();
  // A pixel near the lower left corner, away from the texts and buttons. name() gives lower-case
  // hex digits, so the theme's colour is converted before comparing.
  EXPECT_EQ(drawn.pixelColor(2, drawn.height() - 3).name(),
            GUI::currentTheme().background.toLower());

  auto* copy = box->findChild<QPushButton*>("copyAddress");
  ASSERT_NE(copy, nullptr);
  QGuiApplication::clipboard()->setText("before");
  copy->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), url);

  // The same address again: the window already shown, not a second one.
  EXPECT_EQ(GUI::openInBrowser(url, fails, manual.get()), box.data());

  // It closes with the instructions window.
  manual->titleBar()->closeButton()->click();
  // The window may be gone already or merely hidden at this point, so box is tested before
  // isVisible() is called. After the posted deletions have run it must be gone.
  EXPECT_FALSE(box && box->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(box.isNull());
}

TEST(OwnedWindows, AnAddressWindowGoesWhenItsOwnerIsDeleted) {
  auto main = GUI::SetLayout({"/dev/ttyUSB0"});
  auto manual = GUI::manualLayout(Settings::AppSettings{}, main.get());
  QPointer<QWidget> box = GUI::openInBrowser(
      "https://a.example/", [](const std::string&) { return false; }, manual.get());
  ASSERT_NE(box, nullptr);
  // Here the owner is destroyed without being closed first, so the address window can't depend on
  // a close event to be cleaned up.
  manual.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(box.isNull());
}

TEST(OwnedWindows, AVeryLongAddressStaysWithinTheScreen) {
  // About 2000 characters would need far more width than a screen has, so the width must be
  // limited while the field still holds the whole address.
  const std::string url = "https://dd.example/" + std::string(2000, 'a');
  QPointer<QWidget> box = GUI::openInBrowser(url, [](const std::string&) { return false; });
  ASSERT_NE(box, nullptr);
  EXPECT_LE(box->width(), box->screen()->availableGeometry().width());
  EXPECT_EQ(box->findChild<QLineEdit*>("address")->text().toStdString(), url);
  // This window was opened without an owner that could delete it, so closing it has to be enough.
  box->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(box.isNull());
}

TEST(Look, KeyboardFocusOnAButtonIsDrawnInTheFocusColour) {
  auto window = GUI::SetLayout({"/dev/ttyUSB0"});
  window->activateWindow();
  // A widget reports hasFocus() only in the active window, so without this wait the focus checks
  // could fail for reasons unrelated to the drawing.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  auto* start = qobject_cast<QPushButton*>(window->element("StartScan"));
  auto* stop = qobject_cast<QPushButton*>(window->element("StopScan"));
  start->setFocus();
  ASSERT_TRUE(start->hasFocus());
  const QColor focus(GUI::currentTheme().focus);
  const QColor button(GUI::currentTheme().buttonBackground);
  const QImage focused = start->grab().toImage();
  const QImage plain = stop->grab().toImage();
  // One pixel inside the left and the top edge, each at the middle of its side, so rounded corners
  // don't matter. For a button of 80x30 these are (1,15) and (40,1).
  for (const QPoint edge : {QPoint(1, focused.height() / 2), QPoint(focused.width() / 2, 1)})
    EXPECT_EQ(focused.pixelColor(edge), focus) << edge.x() << "," << edge.y();
  EXPECT_EQ(plain.pixelColor(1, plain.height() / 2), button);
  // The title bar's buttons take no focus of their own.
  EXPECT_EQ(window->titleBar()->closeButton()->focusPolicy(), Qt::NoFocus);
}

TEST(Look, TheDisabledLogoIsTheLogoDimmedAtItsOwnSize) {
  auto window = GUI::SetLayout({"/dev/ttyUSB0"});
  QWidget* logo = window->element(GUI::kLogo);
  ASSERT_NE(logo, nullptr);
  const QPixmap picture = GUI::loadPicture(GUI::kLogo);
  EXPECT_EQ(logo->size(), picture.size());

  // The darkest pixel of the picture: the logo itself, not its background.
  const QImage source = picture.toImage();
  // The search starts at the top left pixel and moves only to a strictly darker one, so the first
  // of several equally dark pixels is kept.
  QPoint dark(0, 0);
  for (int y = 0; y < source.height(); ++y)
    for (int x = 0; x < source.width(); ++x)
      if (source.pixelColor(x, y).lightness() < source.pixelColor(dark).lightness()) dark = {x, y};
  const QColor background(GUI::currentTheme().background);

  // Grabs the area from the window and not from the logo alone, so what lies behind the picture is
  // part of the image. The disabled state needs this, as it lets the background show through.
  const QImage enabled =
      window->grab(QRect(logo->mapTo(window.get(), QPoint()), logo->size())).toImage();
  window->disable();
  const QImage disabled =
      window->grab(QRect(logo->mapTo(window.get(), QPoint()), logo->size())).toImage();
  window->enable();
  EXPECT_EQ(enabled.pixelColor(dark), source.pixelColor(dark));
  // Disabled: the logo blended into the window's background; the background stays as it is.
  const QColor ink = source.pixelColor(dark);
  // Weighted mean of one colour channel, cut to a whole number. With an opacity of 0.25, for
  // instance, a logo value of 20 on a background of 240 would give 5 + 180 = 185.
  auto blend = [](int logo, int body) {
    return static_cast<int>(logo * GUI::kDisabledOpacity + body * (1 - GUI::kDisabledOpacity));
  };
  // Allows 3 steps of 255 per channel, since the painter rounds differently from the truncation in
  // blend.
  EXPECT_NEAR(disabled.pixelColor(dark).red(), blend(ink.red(), background.red()), 3);
  EXPECT_NEAR(disabled.pixelColor(dark).green(), blend(ink.green(), background.green()), 3);
  EXPECT_NEAR(disabled.pixelColor(dark).blue(), blend(ink.blue(), background.blue()), 3);
  EXPECT_EQ(disabled.pixelColor(0, 0), background) << "no grey block around the logo";
}

}  // namespace

// Counts the paints of a widget (the focused port field repaints on every blink of its cursor).
class PaintCounter : public QObject {
 public:
  // The filter sees the widget's events before the widget does. Qt removes it when this object is
  // destroyed, so a counter may go out of scope before its widget.
  explicit PaintCounter(QWidget& widget) { widget.installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    // Returning false passes the event on; returning true would swallow it and the field would no
    // longer paint.
    return false;
  }
};

TEST(Look, TheCursorStopsBlinkingWithoutInputAndBlinksAgainWithTheNextKey) {
  auto window = GUI::SetLayout({"/dev/ttyUSB0"});
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  QLineEdit* field = combo(*window)->lineEdit();
  QStyleHints* hints = QGuiApplication::styleHints();
  // Read before the limit exists, as the limit changes this application-wide value. It serves as
  // the reference for both the return of the blinking and the final restoring.
  const int platformFlashTime = hints->cursorFlashTime();
  ASSERT_GT(platformFlashTime, 0) << "the platform blinks its cursors";
  {
    // Lives only in this block, so that its destructor runs before the last check. With a limit of
    // 300 ms without input, the flash time is expected to drop to 0, which means a steady cursor.
    const GUI::CursorBlinkLimit limit(std::chrono::milliseconds(300));
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    QTRY_COMPARE_WITH_TIMEOUT(hints->cursorFlashTime(), 0, 5000);

    // Steady: no repaint over several blinking periods.
    PaintCounter counter(*field);
    // The counter was installed only after the flash time had reached 0, so earlier blinking isn't
    // counted. Three full periods would bring several repaints if the cursor still blinked.
    QTest::qWait(3 * platformFlashTime);
    EXPECT_EQ(counter.paints, 0);

    // A key brings the blinking back (the field repaints with it), and it stops again.
    QTest::keyClick(field, Qt::Key_End);
    // Checked directly after the key, before the event loop runs again and the limit's time can
    // pass.
    EXPECT_EQ(hints->cursorFlashTime(), platformFlashTime);
    counter.paints = 0;
    QTest::qWait(platformFlashTime);
    EXPECT_GT(counter.paints, 0);
    QTRY_COMPARE_WITH_TIMEOUT(hints->cursorFlashTime(), 0, 5000);
  }
  EXPECT_EQ(hints->cursorFlashTime(), platformFlashTime) << "its end restores the blinking";
}
