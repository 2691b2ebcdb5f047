// kvs-scan: the command-line front end of the KVS Modbus Device Scanner.

#ifdef _WIN32
#include <windows.h>
// After windows.h:
#include <shellapi.h>
#endif

#include <CLI/CLI.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/AccessCommand.h"
#include "cli/MoveCommand.h"
#include "cli/WatchCommand.h"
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

// Console output in UTF-8, as every text of the program is, while the program runs: the console
// keeps its code page for the programs after this one.
class Utf8Console {
 public:
  Utf8Console() : previous_(::GetConsoleOutputCP()) { ::SetConsoleOutputCP(CP_UTF8); }
  ~Utf8Console() {
    if (previous_ != 0) ::SetConsoleOutputCP(previous_);
  }
  Utf8Console(const Utf8Console&) = delete;
  Utf8Console& operator=(const Utf8Console&) = delete;

 private:
  UINT previous_;
};

// The help's examples as a Windows user types them: COM ports, and the line continuation of the
// Command Prompt.
std::string forWindows(std::string text) {
  const std::pair<const char*, const char*> replacements[] = {
      {"/dev/ttyUSB0", "COM5"}, {"/dev/ttyUSB1", "COM6"}, {" \\\n", " ^\n"}};
  for (const auto& [from, to] : replacements) {
    const std::string_view was(from);
    const std::string_view now(to);
    for (auto at = text.find(was); at != std::string::npos; at = text.find(was, at + now.size()))
      text.replace(at, was.size(), now);
  }
  return text;
}

void adaptHelp(CLI::App& app) {
  app.description(forWindows(app.get_description()));
  app.footer(forWindows(app.get_footer()));
  for (CLI::Option* option : app.get_options())
    option->description(forWindows(option->get_description()));
  for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) adaptHelp(*command);
}

#else

std::vector<std::string> commandLine(int argc, char** argv) {
  return {argv, argv + argc};
}

// Terminals elsewhere take UTF-8 as it is.
struct Utf8Console {
  Utf8Console() {}
};

void adaptHelp(CLI::App&) {}

#endif

}  // namespace

int main(int argc, char** argv) {
  using namespace Cli;
  const Utf8Console console;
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
  addMoveCommand(commands);
  addWatchCommand(commands);
  adaptHelp(app);
  return commands.run(static_cast<int>(arguments.size()), pointers.data());
}
