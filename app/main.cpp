#include <iostream>
#include <string>
#include <string_view>

#include "app/AppSystem.h"
#include "app/GUI.h"
#include "common/SystemText.h"
#include "common/Version.h"
#include "discovery/SupportFunctions.h"

namespace {

// The description folder is this system's (the companion program's folder on Windows).
std::string usage() {
  return "Usage: kvs-scanner [--help | --version]\n"
         "The window of the KVS Modbus Device Scanner: choose the serial port of a Korvane sensor\n"
         "(RTA or NPX family), press \"Start Scan\" and read the Modbus RTU settings found: "
         "device,\n"
         "address, baud rate, parity, stop bits and byte order. A full search can take up to 12\n"
         "minutes.\n"
         "\n"
         "Device descriptions (Engine.<type>_<version>.xml) are looked for in\n" +
         SystemText::utf8FromPath(SupportFunctions::defaultCompanionFolder()) +
         ", then in the working directory. The command line kvs-scan\n"
         "runs the same scan and reads, writes and backs up parameters.\n"
         "\n"
         "Options:\n"
         "  --help     Print this help and exit\n"
         "  --version  Print the version and exit\n";
}

}  // namespace

int main(int argc, char** argv) {
  // The window takes no options; these two answer on the terminal, without a display.
  if (argc > 1) {
    const std::string_view option = argv[1];
    // Has to come before the first output, and is left out when the window is started.
    if (option == "--version" || option == "--help") GUI::useStartingConsole();
    if (option == "--version") {
      std::cout << Version::line("kvs-scanner") << '\n';
      return 0;
    }
    if (option == "--help") {
      std::cout << usage();
      return 0;
    }
  }
  // Whatever ends the window, the exit code stays 0 once this call returns.
  GUI::Start();
  return 0;
}
