// kvs-scan: the command-line front end of the KVS Modbus Device Scanner.

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h:
#include <shellapi.h>
#endif

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "cli/AccessCommand.h"
#include "cli/BackupCommands.h"
#include "cli/CommandSet.h"
#include "cli/DDCommands.h"
#include "cli/ParameterCommands.h"
#include "cli/PortsCommand.h"
#include "cli/ScanCommand.h"
#include "common/Version.h"

#ifdef _WIN32
#include "common/SystemText.h"
#endif

namespace {

#ifdef _WIN32

// The command line as UTF-8: the system hands `main` its arguments in the ANSI code page, which
// loses every character outside it (port names, file names, parameter values).
std::vector<std::string> commandLine(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(SystemText::fromWide(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

// Console output in UTF-8, as every text of the program is.
void prepareConsole() {
  ::SetConsoleOutputCP(CP_UTF8);
}

#else

std::vector<std::string> commandLine(int argc, char** argv) {
  return {argv, argv + argc};
}

void prepareConsole() {}

#endif

}  // namespace

int main(int argc, char** argv) {
  using namespace Cli;
  prepareConsole();
  std::vector<std::string> arguments = commandLine(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  CLI::App app{"KVS Modbus Device Scanner: find and configure Korvane sensors over Modbus RTU",
               "kvs-scan"};
  // At most one command; none at all shows the help (below) rather than an error line.
  app.require_subcommand(0, 1);
  app.set_version_flag("--version", Version::line("kvs-scan"), "Print the version and exit");
  app.footer(
      "Examples:\n"
      "  kvs-scan ports\n"
      "  kvs-scan scan /dev/ttyUSB0\n"
      "  kvs-scan scan --all-ports --order likely\n"
      "  kvs-scan read --port /dev/ttyUSB0 --address 17 --baud 115200 --parity N \\\n"
      "      --dd Engine.NPX-K4_V15.00.00.xml \"Serial Number\" Density\n"
      "  kvs-scan backup --port /dev/ttyUSB0 --dd Engine.NPX-K4_V15.00.00.xml --out sensor.json\n"
      "\n"
      "Run 'kvs-scan COMMAND --help' for the options of a command.\n"
      "Exit codes: 0 done (sensor found), 1 failed (not found), 2 bad command line,\n"
      "            3 the port cannot be opened, 130 interrupted (Ctrl-C).");

  CommandSet commands(app);
  addPortsCommand(commands);
  addScanCommand(commands);
  addParameterCommands(commands);
  addDDCommands(commands);
  addBackupCommands(commands);
  addAccessCommand(commands);
  return commands.run(static_cast<int>(arguments.size()), pointers.data());
}
