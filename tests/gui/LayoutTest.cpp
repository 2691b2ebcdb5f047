// The two windows as built: keys, captions, initial texts, sizes in characters, options, the menu,
// the instruction text byte for byte, pictures and the event read.

#include <gtest/gtest.h>

#include <QAction>
#include <QFontInfo>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSizeGrip>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>

#include "GuiTestSupport.h"
#include "app/Theme.h"
#include "app/TitleBar.h"

namespace {

using namespace GuiTest;
using GUI::charBox;

// Builds the scanner's main window and its instructions window without running the scan loop, then
// compares what the widgets hold, how they are sized and which events they deliver with fixed
// expectations. Each TEST_F gets its own fixture object, so it starts with a fresh main window
// listing two ports; the other tests build the windows they need themselves. Elements are looked
// up by key. Input goes in through simulated clicks, keys and mouse events, and comes out through
// the window's read, which returns the event's name together with the current values.
class MainWindowLayout : public ::testing::Test {
 protected:
  std::unique_ptr<GUI::Window> window_ = GUI::SetLayout({"/dev/ttyUSB0", "/dev/ttyUSB1"});
};

TEST_F(MainWindowLayout, TextsAndKeysAreThoseOfTheRows) {
  // Keys double as captions in the first row, while the spacers hold blanks or nothing. The total
  // 5928 is 247 addresses times 3 parities times 8 baud rates, and the progress bar's maximum must
  // be the same number.
  const std::vector<std::pair<std::string, std::string>> texts{
      {"Choose Comport:", "Choose Comport:"},
      {"SpaceHolder0.5", std::string(21, ' ')},
      {"SpaceHolder", ""},
      {"SpaceHolder2", ""},
      {"ProgressInfo", "If you need assistance, check the top left corner"},
      {"CheckedAddress", "0 / 5928 Addresses checked"},
      {"SpaceHolder3", ""},
      {"SpaceHolder4", ""},
  };
  for (const auto& [key, initial] : texts) EXPECT_EQ(text(*window_, key), initial) << key;
  expectCaptionsOnly(*window_);
  for (const auto& [key, caption] : std::vector<std::pair<std::string, std::string>>{
           {"StartScan", "Start Scan"}, {"StopScan", "Stop Scan"}}) {
    auto* button = qobject_cast<QPushButton*>(window_->element(key));
    // The cast gives null both for a missing key and for an element that is no push button, so the
    // test has to stop here before the pointer is used.
    ASSERT_NE(button, nullptr) << key;
    EXPECT_EQ(button->text().toStdString(), caption);
  }
  EXPECT_EQ(window_->windowTitle(), "KVS Modbus Device Scanner");
  EXPECT_EQ(window_->titleBar()->title(), "KVS Modbus Device Scanner");
  EXPECT_EQ(window_->findChildren<QSizeGrip*>().size(), 1);
}

TEST_F(MainWindowLayout, DropDownTakesThePortListAndTypedText) {
  QComboBox* ports = combo(*window_);
  ASSERT_NE(ports, nullptr);
  EXPECT_TRUE(ports->isEditable());
  ASSERT_EQ(ports->count(), 2);
  EXPECT_EQ(ports->itemText(1), "/dev/ttyUSB1");
  // With nothing chosen yet, the box shows the first port of the list.
  EXPECT_EQ(ports->currentText(), "/dev/ttyUSB0");

  // Typed keys are inserted into the text already there, so the preselected port has to go first
  // or the name would be joined to it.
  ports->lineEdit()->clear();
  QTest::keyClicks(ports->lineEdit(), "/tmp/typed-port");
  click(*window_, "StartScan");
  const GUI::Event event = window_->read(100);
  EXPECT_EQ(event.name, "StartScan");
  EXPECT_EQ(event.values.at("COMPORT"), "/tmp/typed-port");
}

// What the user typed is what is scanned: the box never completes a typed name with a port of
// its list, whether Start is clicked or Enter pressed first, while the list still offers them.
TEST(PortBox, ScansExactlyTheTypedNameAndStillListsThePorts) {
  // The names overlap on purpose: "/dev/tty" is the beginning of three entries, "COM1" is both an
  // entry and the beginning of "COM10", and "com1" and "/dev/ttyusb0" differ from entries only in
  // case. Qt's default completer for an editable box ignores case and completes inline, so it
  // would change such names.
  const std::vector<std::string> ports{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0", "COM1", "COM10"};
  const char* const typed[] = {
      "/dev/tty",    "/dev/ttyS", "COM1", "com1", "COM", "/dev/ttyusb0", "rfc2217://127.0.0.1:2000",
      "/dev/ttyUSB0"};
  for (const bool enterFirst : {false, true}) {
    for (const char* name : typed) {
      const auto window = GUI::SetLayout(ports);
      window->show();
      window->activateWindow();
      // Keyboard focus, and with it the completion under test, needs an active window, and
      // activation may come only after the event loop has run.
      ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
      QComboBox* box = combo(*window);
      box->lineEdit()->setFocus();
      box->lineEdit()->clear();
      QTest::keyClicks(box->lineEdit(), name);
      // By default an editable combo box adds the typed text to its list on Enter. The count and
      // the entries compared below show that this does not happen here.
      if (enterFirst) QTest::keyClick(box->lineEdit(), Qt::Key_Return);
      click(*window, "StartScan");
      const GUI::Event event = window->read(100);
      ASSERT_EQ(event.name, "StartScan");
      EXPECT_EQ(event.values.at("COMPORT"), name) << (enterFirst ? "Enter, then " : "") << name;
      ASSERT_EQ(box->count(), int(ports.size()));
      for (int i = 0; i < box->count(); ++i) EXPECT_EQ(box->itemText(i).toStdString(), ports[i]);
      box->setCurrentIndex(4);  // chosen from the list
      // No click comes before this read: the chosen port must be among the values even without a
      // button event. Index 4 counts from zero, which makes it the fifth entry, "COM10".
      EXPECT_EQ(window->read(0).values.at("COMPORT"), "COM10");
    }
  }
}

// The port box's line of text is drawn in the theme's font, as every text of the window is: not
// in the platform's default font, which on Windows (under wine) may be one that draws nothing.
TEST(PortBox, TypedTextIsInTheThemesFont) {
  const auto window = GUI::SetLayout({"COM7"});
  window->show();
  QComboBox* box = combo(*window);
  const QFont theme(GUI::currentTheme().fontFamily, GUI::currentTheme().fontPointSize);
  EXPECT_EQ(box->font().family().toStdString(), theme.family().toStdString());
  EXPECT_EQ(box->lineEdit()->font().family().toStdString(), theme.family().toStdString());
  EXPECT_EQ(box->lineEdit()->font().pointSizeF(), theme.pointSizeF());
  // QFont holds only the font asked for, while QFontInfo tells which one the platform really
  // resolved it to. Comparing both catches a line of text that asks for the right font but is
  // drawn in another.
  EXPECT_EQ(QFontInfo(box->lineEdit()->font()).family().toStdString(),
            QFontInfo(box->font()).family().toStdString());
}

TEST_F(MainWindowLayout, SizesAreInCharactersAndLines) {
  struct Case {
    const char* key;
    int chars;
    bool minimum;  // the drop-down takes the free width of its row; texts and buttons keep theirs
  };
  for (const Case& c :
       {Case{"TxtDevice", 30, false}, Case{"TxtComport", 20, false}, Case{"TxtAddress", 20, false},
        Case{"TxtBaudrate", 20, false}, Case{"TxtParity", 20, false},
        Case{"TxtStopBits", 20, false}, Case{"TxtByteOrder", 20, false}, Case{"COMPORT", 20, true},
        Case{"StartScan", 20, false}, Case{"StopScan", 20, false}}) {
    QWidget* element = window_->element(c.key);
    ASSERT_NE(element, nullptr) << c.key;
    // The expected width is computed from the element's own font, so the check holds whatever font
    // is installed and however many pixels a character takes.
    const int width = charBox(element->font(), c.chars, 1).width();
    // For the drop-down only the minimum is fixed, since its real width depends on the row. The
    // next check still demands that it is at least 20 characters wide.
    EXPECT_EQ(c.minimum ? element->minimumWidth() : element->width(), width) << c.key;
    EXPECT_GE(element->width(), width) << c.key;
    EXPECT_GE(element->height(), charBox(element->font(), 1, 1).height()) << c.key;
  }
  QProgressBar* progress = bar(*window_);
  EXPECT_EQ(progress->maximum(), 5928);
  EXPECT_EQ(progress->value(), 0);
  EXPECT_EQ(progress->orientation(), Qt::Horizontal);
  // The bar's length is given in characters, its height in plain pixels.
  EXPECT_EQ(progress->width(), charBox(progress->font(), 37, 1).width());
  EXPECT_EQ(progress->height(), 23);
}

TEST_F(MainWindowLayout, WindowOptions) {
  const Qt::WindowFlags flags = window_->windowFlags();
  EXPECT_TRUE(flags & Qt::FramelessWindowHint);  // the program draws the title bar
  EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
  // The window opens at its smallest allowed size; the resize at the end of this test covers the
  // other direction.
  EXPECT_EQ(window_->minimumSize(), window_->size());
  EXPECT_EQ(window_->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
  EXPECT_FALSE(window_->windowIcon().isNull());
  auto* titleIcon = window_->titleBar()->findChild<QLabel*>("titleIcon");
  ASSERT_NE(titleIcon, nullptr);
  EXPECT_FALSE(titleIcon->pixmap().isNull());

  // In the middle of the screen, where no window manager places it.
  const QRect room = window_->screen()->availableGeometry();
  // The distance is the horizontal plus the vertical offset. Whole-pixel rounding can shift the
  // centre by one on each axis, for example when an even width is centred in an odd one, which
  // gives the allowance of 2.
  EXPECT_LE((window_->frameGeometry().center() - room.center()).manhattanLength(), 2);

  const QSize before = window_->size();
  window_->resize(before + QSize(200, 200));
  // Pending layout and resize events are handled before the size is compared, so a change that
  // takes effect late would be noticed too.
  QCoreApplication::processEvents();
  EXPECT_EQ(window_->size(), before) << "the user cannot resize the window";
}

// Free space left and right of a row's elements, from its first to its last element.
std::pair<int, int> sideGaps(const QWidget& window, const QWidget& first, const QWidget& last) {
  // Positions are converted to window coordinates because an element's own position is relative to
  // its parent. For a window 400 wide with a first element at 100 and a last one at 220 that is 80
  // wide, the gaps are 100 and 400 - 300 = 100.
  const int left = first.mapTo(&window, QPoint(0, 0)).x();
  const int right = window.width() - (last.mapTo(&window, QPoint(0, 0)).x() + last.width());
  return {left, right};
}

TEST_F(MainWindowLayout, RowsAreCentredUnlikeTheInstructionsWindow) {
  struct Row {
    const char* first;
    const char* last;
  };
  for (const Row& row : {Row{"StartScan", "StopScan"}, Row{"ProgressInfo", "ProgressInfo"},
                         Row{"PROGRESS_BAR", "PROGRESS_BAR"}, Row{"TxtComport", "TxtAddress"}}) {
    const auto [left, right] =
        sideGaps(*window_, *window_->element(row.first), *window_->element(row.last));
    // One pixel of difference is allowed because an odd amount of free space cannot be halved: 101
    // pixels become 50 and 51.
    EXPECT_LE(std::abs(left - right), 1) << row.first << ": " << left << " vs " << right;
    // A row stretched over the full width would also have equal gaps, so there must be real space
    // beside it.
    EXPECT_GT(left, 10) << row.first;
  }
  auto manual = GUI::manualLayout(Settings::AppSettings{});
  const auto [left, right] = sideGaps(*manual, *manual->element("Driver"), *manual->element("DD"));
  EXPECT_LT(left, right) << "the buttons keep to the left";
}

TEST_F(MainWindowLayout, MenuEntryInCourier15RaisesInstructions) {
  auto* menuBar = qobject_cast<QMenuBar*>(window_->element("-MENU-"));
  ASSERT_NE(menuBar, nullptr);
  EXPECT_FALSE(menuBar->isNativeMenuBar());
  EXPECT_EQ(menuBar->font().family(), "Courier");
  EXPECT_EQ(menuBar->font().pointSize(), 15);
  // The size is asserted first because taking the front of an empty list is undefined.
  ASSERT_EQ(menuBar->actions().size(), 1);
  QAction* help = menuBar->actions().front();
  EXPECT_EQ(help->text(), "&Help");
  ASSERT_EQ(help->menu()->actions().size(), 1);
  QAction* instructions = help->menu()->actions().front();
  EXPECT_EQ(instructions->text(), "&Instructions");

  instructions->trigger();
  // The event carries the entry's text without the ampersand, which only marks the shortcut letter
  // in the menu.
  EXPECT_EQ(window_->read(100).name, "Instructions");
}

TEST_F(MainWindowLayout, ReadWaitsForItsTimeOutOrTheNextEvent) {
  EXPECT_EQ(window_->read(10).name, GUI::kTimeoutEvent);
  // Both clicks happen before any read, so the window has to queue them and hand them out in the
  // order they came.
  click(*window_, "StopScan");
  click(*window_, "StartScan");
  EXPECT_EQ(window_->read(10).name, "StopScan");
  // Without a time-out the read waits until an event arrives. The second click is already queued,
  // so it returns at once; if that event were lost, the test would hang here.
  EXPECT_EQ(window_->read(std::nullopt).name, "StartScan");

  window_->titleBar()->closeButton()->click();
  const GUI::Event closed = window_->read(std::nullopt);
  // Closing is reported as an event without a name, which sets it apart from a time-out, whose
  // name is kTimeoutEvent.
  EXPECT_FALSE(closed.name.has_value());
  EXPECT_TRUE(closed.closed());
  EXPECT_FALSE(window_->isVisible());
}

TEST_F(MainWindowLayout, TitleBarMovesTheWindow) {
  const QPoint start = window_->pos();
  GUI::TitleBar* bar = window_->titleBar();
  const QPoint grab = bar->rect().center();
  QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, grab);
  // A move is caused by no button, hence NoButton, but the left one is held down, which makes it a
  // drag. The global position is worked out here, before the window moves, and lies exactly 40 and
  // 30 pixels from where the bar was grabbed.
  QMouseEvent move(QEvent::MouseMove, QPointF(grab + QPoint(40, 30)),
                   QPointF(bar->mapToGlobal(grab + QPoint(40, 30))), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(bar, &move);
  // The release point is relative to the bar, which has moved by now, so on the screen it lies a
  // further 40 and 30 pixels away. The release must not move the window again.
  QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, grab + QPoint(40, 30));
  EXPECT_EQ(window_->pos(), start + QPoint(40, 30));

  // Dragging the window body moves nothing.
  QWidget* body = window_->element("SpaceHolder3");
  // The body drag uses the same offset, from (2, 2) to (42, 32), so a window that reacted to it
  // would visibly leave this position.
  const QPoint moved = window_->pos();
  QTest::mousePress(body, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
  QMouseEvent drag(QEvent::MouseMove, QPointF(42, 32), QPointF(body->mapToGlobal(QPoint(42, 32))),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(body, &drag);
  QTest::mouseRelease(body, Qt::LeftButton, Qt::NoModifier, QPoint(42, 32));
  EXPECT_EQ(window_->pos(), moved);
}

TEST(Theme, KorvaneIsAppliedToBothWindowsAndUnknownNamesAreRefused) {
  EXPECT_THROW(GUI::theme("No such theme"), std::invalid_argument);
  auto main = GUI::SetLayout({"Not Connected"});
  EXPECT_EQ(GUI::currentThemeName(), "Korvane");
  auto manual = GUI::manualLayout(Settings::AppSettings{});
  const QString sheet = GUI::styleSheet(GUI::currentTheme());
  EXPECT_EQ(main->styleSheet(), sheet);
  EXPECT_EQ(manual->styleSheet(), sheet);
  // Both are drawn: the body's pixel carries the theme's background.
  const QColor body = main->grab().toImage().pixelColor(2, main->height() - 3);
  // QColor::name() gives lower-case hex digits, so the theme's value is lowered before comparing.
  // The pixel is taken near the bottom left corner.
  EXPECT_EQ(body.name(), GUI::currentTheme().background.toLower());
}

TEST(Pictures, ComeFromBesideTheProgramOrTheCompiledInCopy) {
  // On Linux this link points to the running executable, so its folder is found whatever the
  // working directory is.
  const auto program = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  EXPECT_EQ(GUI::resource_path0("korvaneSmall1.gif"), (program / "korvaneSmall1.gif").string());
  EXPECT_TRUE(std::filesystem::path(GUI::resource_path0("x")).is_absolute());
  // Nothing lies beside the test program: the compiled-in pictures stand in.
  for (const char* name : {GUI::kLogo, GUI::kTitleBarIcon, GUI::kWindowIcon}) {
    // A file beside the program would be loaded in place of the built-in copy, and the next check
    // would then prove nothing about the fallback.
    ASSERT_FALSE(std::filesystem::exists(GUI::resource_path0(name))) << name;
    EXPECT_FALSE(GUI::loadPicture(name).isNull()) << name;
  }
  EXPECT_EQ(GUI::loadPicture(GUI::kLogo).size(), QSize(150, 40));
  // An unknown picture gives an empty one, not an exception.
  EXPECT_TRUE(GUI::loadPicture("missing.gif").isNull());
  const QList<QSize> sizes = GUI::loadIcon(GUI::kWindowIcon).availableSizes();
  EXPECT_TRUE(sizes.contains(QSize(16, 16)) && sizes.contains(QSize(48, 48)));
}

// Trailing blanks and the line holding a single space are part of the text. The curly quotes are
// written as UTF-8 bytes; a hex escape runs on over every hex digit that follows, so a letter from
// a to f directly after one needs a new string literal. Both page addresses must equal those set
// in the test below.
const std::string kExpectedManual =
    "The Korvane Device Scanner is a program to scan for the Modbus settings of your device. \n"
    "The program checks every possible address of your Korvane sensor (RTA/NPX) and displays the "
    "\n"
    "identified Modbus settings after the completed scan.\n"
    "\n"
    "To scan your device simply connect the sensor via USB to your laptop and select the "
    "respective COM-port.\n"
    "To communicate with our sensors you will need an USB driver, which can be found at "
    "https://drivers.example/drivers/\n"
    "or by pressing the button below. Depending on your IT-Settings the driver may be installed "
    "automatically.\n"
    " \n"
    "Additionally, the scan requires a device description (DD) for the current firmware of the "
    "sensor.\n"
    "If you have Quillon installed the .exe will automatically select the right DD.\n"
    "Otherwise, you can download and insert the DD files (.xml) directly into the "
    "folder/location of the .exe file.\n"
    "Any current and future DD\xE2\x80\x99s can be found at "
    "https://dd.example/download/devicedescriptions/?lang=en, \n"
    "or by pressing the button below.\n"
    "\n"
    "To start the scan press \xE2\x80\x9CStart Scan\xE2\x80\x9D and wait until the scan is "
    "finished (this can take up to 12 minutes).\n"
    "By pressing \xE2\x80\x9CStop Scan\xE2\x80\x9D you can terminate the scan, but any progress "
    "will be lost.\n"
    "WARNING: This pop-up must be closed for the Device Scanner to be fully operational.\n";

TEST(InstructionsWindow, ShowsTheTextWithBothPagesAndTwoButtons) {
  Settings::AppSettings pages;
  pages.DriverDownloadPage = "https://drivers.example/drivers/";
  pages.DDDownloadPage = "https://dd.example/download/devicedescriptions/?lang=en";
  EXPECT_EQ(GUI::manualText(pages.DriverDownloadPage, pages.DDDownloadPage), kExpectedManual);

  auto manual = GUI::manualLayout(pages);
  EXPECT_EQ(text(*manual, "Manual"), kExpectedManual);
  // This counts the line ends of the expected text itself, so an edit that drops or adds one is
  // caught here.
  EXPECT_EQ(std::count(kExpectedManual.begin(), kExpectedManual.end(), '\n'), 17);
  EXPECT_EQ(text(*manual, "SpaceHolder"), "");
  for (const auto& [key, caption] : std::vector<std::pair<std::string, std::string>>{
           {"Driver", "Go to USB- Driver download"}, {"DD", "Go to DD download"}}) {
    auto* button = qobject_cast<QPushButton*>(manual->element(key));
    ASSERT_NE(button, nullptr) << key;
    EXPECT_EQ(button->text().toStdString(), caption);
    // The caption fits its button.
    EXPECT_GT(button->width(), button->fontMetrics().horizontalAdvance(button->text()));
  }
  EXPECT_EQ(manual->windowTitle(), "Manual KVS Modbus Device Scanner");
  EXPECT_TRUE(manual->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(manual->findChildren<QMenuBar*>().size(), 0);
  EXPECT_EQ(manual->findChildren<QSizeGrip*>().size(), 1);

  // The title bar: white text on #025268.
  GUI::TitleBar* bar = manual->titleBar();
  EXPECT_EQ(bar->title(), "Manual KVS Modbus Device Scanner");
  const QImage drawn = bar->grab().toImage();
  // The pixel lies in the second row from the top, in the middle of the bar, where it shows the
  // background and not the letters of the title.
  EXPECT_EQ(drawn.pixelColor(drawn.width() / 2, 1).name(), "#025268");
  auto* title = bar->findChild<QLabel*>("titleText");
  ASSERT_NE(title, nullptr);
  // The text colour is read from the palette, since the pixels of drawn letters may be blended
  // with the background.
  EXPECT_EQ(title->palette().color(QPalette::WindowText).name(), "#ffffff");
}

TEST(InstructionsWindow, DefaultPagesComeFromTheSettings) {
  // The variable applies to the whole process and is read while the window is built. It is removed
  // right afterwards, so that later tests see the defaults again.
  qputenv("KVS_DD_DOWNLOAD_PAGE", "https://settings.example/download/devicedescriptions/?lang=en");
  auto manual = GUI::manualLayout();
  qunsetenv("KVS_DD_DOWNLOAD_PAGE");
  EXPECT_NE(text(*manual, "Manual")
                .find("found at https://settings.example/download/devicedescriptions/?lang=en, \n"),
            std::string::npos);
  // Only the DD page was overridden; the driver page must keep its default.
  EXPECT_NE(text(*manual, "Manual").find(Settings::AppSettings{}.DriverDownloadPage + "\n"),
            std::string::npos);
}

TEST(InstructionsWindow, ABrokenSettingsFileLeavesTheDefaultPages) {
  const auto file = std::filesystem::temp_directory_path() / "kvs-gui-broken-settings.ini";
  {
    // The inner block closes the stream, so the content is in the file before the settings are
    // read. The line below the section header has no key and value.
    std::ofstream broken(file);
    broken << "[links]\nthis line is no setting\n";
  }
  qputenv("KVS_SCANNER_SETTINGS", QByteArray::fromStdString(file.string()));
  std::unique_ptr<GUI::Window> manual;
  // The window is declared outside so that it outlives the macro's own block.
  EXPECT_NO_THROW(manual = GUI::manualLayout());
  qunsetenv("KVS_SCANNER_SETTINGS");
  // The file and the variable are removed before the next assertion, which would leave the test
  // early on failure.
  std::filesystem::remove(file);
  ASSERT_NE(manual, nullptr);
  const Settings::AppSettings defaults;
  EXPECT_EQ(text(*manual, "Manual"),
            GUI::manualText(defaults.DriverDownloadPage, defaults.DDDownloadPage));
}

}  // namespace
