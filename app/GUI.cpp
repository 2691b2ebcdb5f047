/*
 * Builds the scanner's main window and its manual window, and moves a sensor's settings into the
 * result labels and from there to the clipboard. The labels themselves hold the result:
 * writeTXTOutput() sets each to its caption plus a value, resetTXTOutput() puts the bare captions
 * back, and resultText() reads the labels again to decide whether there is anything to copy.
 * Elements are found by key, so a key used in the rows must match the one used to update or read
 * it. Copying acts on the window at once, while the "Open sensor" actions only post an event for
 * the loop to handle.
 */
#include "app/GUI.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <string_view>
#include <variant>

#include "app/Theme.h"
#include "common/DiagnosticOutput.h"
#include "common/Text.h"

namespace GUI {

using ClassDefinition::Sensor;

namespace {

// Gives an empty string when the key names no element or one that is not a QLabel, as the cast
// then yields null. text() is the full text, even where an ElidedLabel draws it shortened.
std::string labelText(const Window& window, const char* key) {
  auto* label = qobject_cast<QLabel*>(window.element(key));
  return label ? label->text().toStdString() : std::string();
}

// Ctrl+C in the port field copies the field's selection; without one it copies the result. Watches
// the field and its drop-down, which hands key events on to the field.
class CopyWithoutSelection : public QObject {
 public:
  // The field is the filter's parent, so the filter is deleted with it and the reference does not
  // outlive the field.
  explicit CopyWithoutSelection(QLineEdit& field) : QObject(&field), field_(field) {}

 protected:
  // Qt offers a key to the focused widget as ShortcutOverride before it tries shortcuts. A line
  // edit accepts Ctrl+C there, which would keep the window's copy shortcut from firing. Returning
  // true hides the offer from the field, and leaving the event ignored lets the shortcut run. With
  // a selection the field gets the event and copies as usual.
  bool eventFilter(QObject*, QEvent* event) override {
    // The type is tested first: only then is the cast to QKeyEvent valid.
    if (event->type() != QEvent::ShortcutOverride || field_.hasSelectedText() ||
        !static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy))
      return false;
    event->ignore();  // the window's shortcut takes it
    return true;
  }

 private:
  QLineEdit& field_;
};

// "Open sensor…" (Ctrl+O) and "Open sensor file…" (Ctrl+Shift+O): keys anywhere in the window and
// entries of the result area's context menu; the loop gets them as events.
void addOpenSensor(Window& window) {
  // The connected lambda keeps the `event` pointer, not a copy of the text, so the string must
  // live as long as the window; pass constants only.
  const auto add = [&window](const char* name, const char* text, const char* event, QKeySequence key) {
    auto* action = new QAction(text, &window);
    action->setObjectName(name);
    action->setShortcut(key);
    action->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action, &QAction::triggered, &window, [&window, event] { window.post(event); });
    // A QAction's shortcut works only once the action is added to a widget. The context menu also
    // finds these actions through window.actions().
    window.addAction(action);
  };
  add(kOpenSensorAction, kOpenSensor, kOpenSensorEvent, QKeySequence(Qt::CTRL | Qt::Key_O));
  add(kOpenSensorFileAction, kOpenSensorFile, kOpenSensorFileEvent,
      QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
}

// "Copy result": Ctrl+C anywhere in the window, and the context menu of the result area.
void addCopyResult(Window& window) {
  auto* copy = new QAction(kCopyResult, &window);
  copy->setObjectName("copyResult");
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutContext(Qt::WindowShortcut);
  QObject::connect(copy, &QAction::triggered, &window, [&window] { copyResult(window); });
  window.addAction(copy);

  // Only an editable drop-down has a line edit; without one there is no selection to give way to
  // and no filter is needed.
  if (auto* ports = qobject_cast<QComboBox*>(window.element("COMPORT"));
      ports && ports->lineEdit()) {
    auto* filter = new CopyWithoutSelection(*ports->lineEdit());
    ports->lineEdit()->installEventFilter(filter);
    ports->installEventFilter(filter);
  }

  // The result area: from the device label to the notes, gaps between the labels included.
  window.setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(&window, &QWidget::customContextMenuRequested, &window,
                   [&window, copy](const QPoint& at) {
                     // The position arrives in window coordinates, so each label's rectangle is
                     // mapped to the window before it is united with the others. Uniting with the
                     // initial empty rectangle gives just the other one.
                     QRect area;
                     for (const ResultLabel& label : kResultLabels)
                       if (QWidget* shown = window.element(label.key))
                         area |= QRect(shown->mapTo(&window, QPoint(0, 0)), shown->size());
                     if (QWidget* notes = window.element(kNotesKey))
                       area |= QRect(notes->mapTo(&window, QPoint(0, 0)), notes->size());
                     if (!area.contains(at)) return;
                     auto* menu = new QMenu(&window);
                     menu->setObjectName("resultMenu");
                     // popup() returns at once, so the menu has to outlive this function and
                     // deletes itself on closing. A new one is built for each request, which keeps
                     // the enabled states below current.
                     menu->setAttribute(Qt::WA_DeleteOnClose);
                     // The part after the tab is shown as the key column only. Giving the entry a
                     // real shortcut would make Ctrl+C ambiguous with the window's own action.
                     QAction* item = menu->addAction(
                         copy->text() + '\t' + copy->shortcut().toString(QKeySequence::NativeText),
                         &window, [&window] { copyResult(window); });
                     item->setEnabled(!resultText(window).empty());
                     for (QAction* open : window.actions()) {
                       if (open->objectName() != kOpenSensorAction &&
                           open->objectName() != kOpenSensorFileAction)
                         continue;
                       QAction* entry = menu->addAction(
                           open->text() + '\t' + open->shortcut().toString(QKeySequence::NativeText),
                           open, &QAction::trigger);
                       entry->setObjectName(open->objectName());
                       // Opening a file needs no result, opening the found sensor does. This greys
                       // the menu entry only; the window's action and its key are not disabled
                       // here.
                       entry->setEnabled(open->objectName() == kOpenSensorFileAction ||
                                         !resultText(window).empty());
                     }
                     menu->popup(window.mapToGlobal(at));
                   });
}

}  // namespace

// `comports` must hold at least one entry, as front() is undefined on an empty vector.
std::unique_ptr<Window> SetLayout(const std::vector<std::string>& comports) {
  theme("Korvane");
  const std::string logo = kLogo;  // resolved when the image is built (resource_path0)

  // The value labels start with exactly their captions, which resultText() takes as "no value
  // yet".
  const std::vector<Row> rows{
      {Menu("-MENU-", "Courier", 15, {{"&Help", {"&Instructions"}}})},
      {Text("Choose Comport:", "Choose Comport:"),
       Combo("COMPORT", comports, comports.front(), {20, 1}, true),
       Text("SpaceHolder0.5", std::string(21, ' ')), Image(logo)},
      {Text("SpaceHolder", "")},
      {Button("StartScan", "Start Scan", CharSize{20, 1}),
       Button("StopScan", "Stop Scan", CharSize{20, 1})},
      {Text("SpaceHolder2", "")},
      {Text("ProgressInfo", kIdleStatus)},
      {ProgressBar("PROGRESS_BAR", kCombinations, 37, 23)},
      {Text("CheckedAddress", "0 / 5928 Addresses checked")},
      {Text("SpaceHolder3", "")},
      {Text(kDeviceLabel.key, kDeviceLabel.caption, CharSize{30, 1}),
       Text("SpaceHolder", "", CharSize{10, 1})},
      {Text(kComportLabel.key, kComportLabel.caption, CharSize{20, 1}),
       Text(kAddressLabel.key, kAddressLabel.caption, CharSize{20, 1})},
      {Text(kBaudrateLabel.key, kBaudrateLabel.caption, CharSize{20, 1}),
       Text(kParityLabel.key, kParityLabel.caption, CharSize{20, 1})},
      {Text(kStopBitsLabel.key, kStopBitsLabel.caption, CharSize{20, 1}),
       Text(kByteOrderLabel.key, kByteOrderLabel.caption, CharSize{20, 1})},
      {BoundedText(kNotesKey, "", kNoteLines)},
      {SizeGrip()},
  };
  WindowOptions options;
  options.title = kMainTitle;
  options.titleBarIcon = kTitleBarIcon;
  options.windowIcon = kWindowIcon;
  options.centreRows = true;
  options.keepOnTop = true;

  auto window = std::make_unique<Window>(rows, options);
  // Needs the finished window: addCopyResult() looks up the port field by its key.
  addOpenSensor(*window);
  addCopyResult(*window);
  // In the middle of the screen, also where no window manager places it.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // The size must be settled before the centre position can be worked out from it.
    window->adjustSize();
    const QRect room = screen->availableGeometry();
    window->move(centredWithin(window->size(), room.center(), room));
  }
  // Built completely now, so that elements can be updated before the first read.
  window->show();
  // Taken after show(), so the user can enlarge the window but not shrink it below its first
  // layout.
  window->setMinimumSize(window->size());
  return window;
}

// Also clears the sensor's message, which writeTXTOutput() would otherwise show again as notes.
// The sensor's other values stay; only their display is reset.
void resetTXTOutput(View& window, Sensor& Device) {
  for (const ResultLabel* label : {&kDeviceLabel, &kComportLabel, &kBaudrateLabel, &kStopBitsLabel,
                                   &kAddressLabel, &kParityLabel, &kByteOrderLabel})
    window.update(label->key, label->caption);
  window.update(kNotesKey, "");
  Device.Exceptionmessage = std::string();
}

// Returns one line per label, then the notes, each ended by a line break. The result is empty when
// no setting differs from its caption, and callers use that as "nothing to copy".
std::string resultText(const Window& window) {
  bool found = false;  // a setting beside the device shows a value
  std::string text;
  for (const ResultLabel& label : kResultLabels) {
    const std::string shown = labelText(window, label.key);
    // A device name alone is no result, so that label is left out of the test. The string_view
    // makes this compare the key's characters instead of pointers.
    if (std::string_view(label.key) != kDeviceLabel.key && shown != label.caption) found = true;
    text += shown + '\n';
  }
  if (!found) return {};
  // The notes as shown, without the blanks and line breaks that end them.
  std::string notes = labelText(window, kNotesKey);
  std::size_t line = 0;
  // Blank lines between notes are dropped too, while leading blanks stay. For "a  \n\nb" the
  // pieces are "a  ", "" and "b", which add "a\n", nothing and "b\n".
  while (line < notes.size()) {
    std::size_t end = notes.find('\n', line);
    if (end == std::string::npos) end = notes.size();
    const std::string_view piece(notes.data() + line, end - line);
    const std::size_t last = piece.find_last_not_of(" \t\r");
    if (last != std::string_view::npos) (text += piece.substr(0, last + 1)) += '\n';
    line = end + 1;
  }
  return text;
}

// Without a result the clipboard keeps its content and the return value is false.
bool copyResult(const Window& window) {
  const std::string text = resultText(window);
  if (text.empty()) return false;
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
  return true;
}

std::string byteOrderText(const Modbus::ByteOrderValue& ByteOrder) {
  static const char* const labels[] = {"3210", "0123", "2301", "1032"};
  // get_if() gives null when the variant holds something other than an int, and the range test
  // guards the array index: 2 gives "2301", 4 gives "Not valid!".
  if (const int* code = std::get_if<int>(&ByteOrder); code && *code >= 0 && *code <= 3)
    return labels[*code];
  return "Not valid!";
}

// Matches the exact capital letters; "e" or an empty string gives "Not valid!".
std::string parityText(const std::string& Parity) {
  if (Parity == "O") return "Odd";
  if (Parity == "E") return "Even";
  if (Parity == "N") return "None";
  return "Not valid!";
}

// A value of "Not valid!" still differs from the bare caption, so resultText() counts it as a
// found setting. An empty value does not, as the label then equals its caption.
void writeTXTOutput(View& window, Sensor& Device) {
  window.normal();
  const std::string parity = parityText(Device.Parity.get());
  const std::string byteOrder = byteOrderText(Device.ByteOrder.get());
  // The identity text comes from the sensor and the port name may be typed: control characters
  // are shown as escapes, so that each stays on its one line.
  auto show = [&window](const ResultLabel& label, const std::string& value) {
    window.update(label.key, label.caption + value);
  };
  show(kDeviceLabel, Text::escapeControl(Device.Device.get()));
  show(kComportLabel, Text::escapeControl(Device.Comport.get()));
  show(kBaudrateLabel, std::to_string(Device.Baudrate));
  show(kStopBitsLabel, Modbus::toText(Device.StopBits.get()));
  show(kAddressLabel, std::to_string(Device.Address));
  show(kParityLabel, parity);
  show(kByteOrderLabel, byteOrder);
  // Passed on unescaped, unlike the device and port: notes may span several lines, which
  // resultText() splits again.
  window.update(kNotesKey, Device.Exceptionmessage.get());
}

// Adjacent literals join before + is applied, so each + has a std::string on one side. Two
// literals joined by + would not compile.
std::string manualText(const std::string& DriverDownloadPage, const std::string& DDDownloadPage) {
  return "The Korvane Device Scanner is a program to scan for the Modbus settings of your "
         "device. \n"
         "The program checks every possible address of your Korvane sensor (RTA/NPX) and "
         "displays the \n"
         "identified Modbus settings after the completed scan.\n"
         "\n"
         "To scan your device simply connect the sensor via USB to your laptop and select the "
         "respective COM-port.\n"
         "To communicate with our sensors you will need an USB driver, which can be found at " +
         DriverDownloadPage +
         "\n"
         "or by pressing the button below. Depending on your IT-Settings the driver may be "
         "installed automatically.\n"
         " \n"
         "Additionally, the scan requires a device description (DD) for the current firmware of "
         "the sensor.\n"
         "If you have Quillon installed the .exe will automatically select the right DD.\n"
         "Otherwise, you can download and insert the DD files (.xml) directly into the "
         "folder/location of the .exe file.\n"
         "Any current and future DD\u2019s can be found at " +
         DDDownloadPage +
         ", \n"
         "or by pressing the button below.\n"
         "\n"
         "To start the scan press \u201cStart Scan\u201d and wait until the scan is finished "
         "(this can take up to 12 minutes).\n"
         "By pressing \u201cStop Scan\u201d you can terminate the scan, but any progress will be "
         "lost.\n"
         "WARNING: This pop-up must be closed for the Device Scanner to be fully operational.\n";
}

// The pages go into the text only. The buttons carry just a key and a caption, so whoever handles
// their events has to supply the address. Without an owner the window is not tied to another one.
std::unique_ptr<Window> manualLayout(const Settings::AppSettings& pages, QWidget* owner) {
  const std::vector<Row> rows{
      {Text("SpaceHolder", "")},
      {Text("Manual", manualText(pages.DriverDownloadPage, pages.DDDownloadPage))},
      {Button("Driver", "Go to USB- Driver download"), Button("DD", "Go to DD download")},
      {SizeGrip()},
  };
  WindowOptions options;
  options.title = kManualTitle;
  options.titleBarIcon = kTitleBarIcon;
  options.windowIcon = kWindowIcon;
  options.titleColours = TitleColours{"#FFFFFF", "#025268"};
  options.centreRows = false;
  options.keepOnTop = true;
  options.dialog = true;
  auto window = std::make_unique<Window>(rows, options);
  if (owner) window->keepAbove(*owner);
  window->show();
  return window;
}

Settings::AppSettings downloadPages() {
  try {
    return Settings::load();
  } catch (const std::exception& error) {
    // A failed read is reported but does not stop the manual from opening: the default-constructed
    // settings take over.
    Diagnostics::writeLine(std::string("Settings not read, using the default pages: ") +
                           error.what());
    return {};
  }
}

// Reads the settings anew on each call and leaves the owner at its default.
std::unique_ptr<Window> manualLayout() {
  return manualLayout(downloadPages());
}

}  // namespace GUI
