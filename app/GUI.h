#pragma once
// The scanner's windows: the main window with its event loop, and the instructions window.

#include <memory>
#include <string>
#include <vector>

#include "app/Resources.h"
#include "app/View.h"
#include "app/Window.h"
#include "sensor/ClassDefinition.h"
#include "settings/Settings.h"

namespace GUI {

inline constexpr int kCombinations = 5928;  // maximum of the progress bar, total of the counter
inline constexpr const char* kNotConnected = "Not Connected";
inline constexpr const char* kMainTitle = "KVS Modbus Device Scanner";
inline constexpr const char* kManualTitle = "Manual KVS Modbus Device Scanner";
inline constexpr const char* kIdleStatus = "If you need assistance, check the top left corner";
inline constexpr const char* kNotFound = "Error - the device was not found";
inline constexpr const char* kLogo = "korvaneSmall1.gif";
inline constexpr const char* kTitleBarIcon = "TaskLeisteIcon.gif";
inline constexpr const char* kWindowIcon = "DeviceScannerIcon.ico";

// The result display: each label's key and the caption its value follows, in reading order (row
// by row, left to right), then the label of the error notes.
struct ResultLabel {
  const char* key;
  const char* caption;
};
inline constexpr ResultLabel kDeviceLabel{"TxtDevice", "Found Device: "};
inline constexpr ResultLabel kComportLabel{"TxtComport", "Comport: "};
inline constexpr ResultLabel kAddressLabel{"TxtAddress", "Address: "};
inline constexpr ResultLabel kBaudrateLabel{"TxtBaudrate", "Baudrate: "};
inline constexpr ResultLabel kParityLabel{"TxtParity", "Parity: "};
inline constexpr ResultLabel kStopBitsLabel{"TxtStopBits", "StopBits: "};
inline constexpr ResultLabel kByteOrderLabel{"TxtByteOrder", "ByteOrder: "};
inline constexpr ResultLabel kResultLabels[] = {kDeviceLabel,   kComportLabel, kAddressLabel,
                                                kBaudrateLabel, kParityLabel,  kStopBitsLabel,
                                                kByteOrderLabel};
inline constexpr const char* kNotesKey = "SpaceHolder4";
// Lines the error-note label keeps room for: the search writes at most three notes.
inline constexpr int kNoteLines = 3;
inline constexpr const char* kCopyResult = "Copy result";
// Beside the result: the sensor window on the found settings, or on a saved sensor file.
inline constexpr const char* kOpenSensor = "Open sensor\u2026";
inline constexpr const char* kOpenSensorFile = "Open sensor file\u2026";
inline constexpr const char* kOpenSensorAction = "openSensor";
inline constexpr const char* kOpenSensorFileAction = "openSensorFile";
inline constexpr const char* kOpenSensorEvent = "OpenSensor";
inline constexpr const char* kOpenSensorFileEvent = "OpenSensorFile";

// Builds the windows, makes the one record of the run and runs the event loop until the main
// window is closed. A QApplication is made here when the caller has none. Closing the main
// window while a scan runs ends the process at once (see MainLoop::leave).
void Start();

// The main window, built from the port list (at least one entry), shown and ready for updates.
std::unique_ptr<Window> SetLayout(const std::vector<std::string>& comports);

// The result display back to its captions; empties the record's Exceptionmessage.
void resetTXTOutput(View& window, ClassDefinition::Sensor& Device);
// The record's result fields in the result display.
void writeTXTOutput(View& window, ClassDefinition::Sensor& Device);

// The result that `window` shows, as text for the clipboard: the seven result labels one a line
// in reading order, as shown, then the error notes; empty while it shows no result (captions only,
// or the device was not found).
std::string resultText(const Window& window);
// Puts resultText on the clipboard; false, leaving the clipboard alone, when there is none.
bool copyResult(const Window& window);

// Display texts of the byte order code and the parity letter ("Not valid!" for anything else).
std::string byteOrderText(const Modbus::ByteOrderValue& ByteOrder);
std::string parityText(const std::string& Parity);

// The instruction text with the two download addresses (17 lines, each ending in a line break).
std::string manualText(const std::string& DriverDownloadPage, const std::string& DDDownloadPage);
// The installation's download pages; the default pages when its settings file cannot be read,
// so that the help stays available.
Settings::AppSettings downloadPages();
// The instructions window, with the pages of the installation's settings (downloadPages). With an
// `owner` (the main window) it is kept above the owner and placed over it.
std::unique_ptr<Window> manualLayout();
std::unique_ptr<Window> manualLayout(const Settings::AppSettings& pages, QWidget* owner = nullptr);

}  // namespace GUI
