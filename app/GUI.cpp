#include "app/GUI.h"

#include <variant>

#include "app/Theme.h"
#include "common/DiagnosticOutput.h"

namespace GUI {

using ClassDefinition::Sensor;

std::unique_ptr<Window> SetLayout(const std::vector<std::string>& comports) {
  theme("Korvane");
  const std::string logo = kLogo;  // resolved when the image is built (resource_path0)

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
      {Text("TxtDevice", "Found Device: ", CharSize{30, 1}),
       Text("SpaceHolder", "", CharSize{10, 1})},
      {Text("TxtComport", "Comport: ", CharSize{20, 1}),
       Text("TxtAddress", "Address: ", CharSize{20, 1})},
      {Text("TxtBaudrate", "Baudrate: ", CharSize{20, 1}),
       Text("TxtParity", "Parity: ", CharSize{20, 1})},
      {Text("TxtStopBits", "StopBits: ", CharSize{20, 1}),
       Text("TxtByteOrder", "ByteOrder: ", CharSize{20, 1})},
      {Text("SpaceHolder4", "")},
      {SizeGrip()},
  };
  WindowOptions options;
  options.title = kMainTitle;
  options.titleBarIcon = kTitleBarIcon;
  options.windowIcon = kWindowIcon;
  options.centreRows = true;
  options.keepOnTop = true;

  auto window = std::make_unique<Window>(rows, options);
  // Built completely now, so that elements can be updated before the first read.
  window->show();
  window->setMinimumSize(window->size());
  return window;
}

void resetTXTOutput(View& window, Sensor& Device) {
  window.update("TxtDevice", "Found Device: ");
  window.update("TxtComport", "Comport: ");
  window.update("TxtBaudrate", "Baudrate: ");
  window.update("TxtStopBits", "StopBits: ");
  window.update("TxtAddress", "Address: ");
  window.update("TxtParity", "Parity: ");
  window.update("TxtByteOrder", "ByteOrder: ");
  window.update("SpaceHolder4", "");
  Device.Exceptionmessage = std::string();
}

std::string byteOrderText(const Modbus::ByteOrderValue& ByteOrder) {
  static const char* const labels[] = {"3210", "0123", "2301", "1032"};
  if (const int* code = std::get_if<int>(&ByteOrder); code && *code >= 0 && *code <= 3)
    return labels[*code];
  return "Not valid!";
}

std::string parityText(const std::string& Parity) {
  if (Parity == "O") return "Odd";
  if (Parity == "E") return "Even";
  if (Parity == "N") return "None";
  return "Not valid!";
}

void writeTXTOutput(View& window, Sensor& Device) {
  window.normal();
  const std::string parity = parityText(Device.Parity.get());
  const std::string byteOrder = byteOrderText(Device.ByteOrder.get());
  window.update("TxtDevice", "Found Device: " + Device.Device.get());
  window.update("TxtComport", "Comport: " + Device.Comport.get());
  window.update("TxtBaudrate", "Baudrate: " + std::to_string(Device.Baudrate));
  window.update("TxtStopBits", "StopBits: " + Modbus::toText(Device.StopBits.get()));
  window.update("TxtAddress", "Address: " + std::to_string(Device.Address));
  window.update("TxtParity", "Parity: " + parity);
  window.update("TxtByteOrder", "ByteOrder: " + byteOrder);
  window.update("SpaceHolder4", Device.Exceptionmessage.get());
}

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

std::unique_ptr<Window> manualLayout(const Settings::AppSettings& pages) {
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
  auto window = std::make_unique<Window>(rows, options);
  window->show();
  return window;
}

Settings::AppSettings downloadPages() {
  try {
    return Settings::load();
  } catch (const std::exception& error) {
    Diagnostics::writeLine(std::string("Settings not read, using the default pages: ") +
                           error.what());
    return {};
  }
}

std::unique_ptr<Window> manualLayout() {
  return manualLayout(downloadPages());
}

}  // namespace GUI
