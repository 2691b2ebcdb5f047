// kvs-scan: the command-line front end of the KVS Modbus Device Scanner.

#include <CLI/CLI.hpp>
#include <iostream>

#include "cli/AccessCommand.h"
#include "cli/BackupCommands.h"
#include "cli/DDCommands.h"
#include "cli/ExitCodes.h"
#include "cli/ParameterCommands.h"
#include "cli/PortsCommand.h"
#include "cli/ScanCommand.h"
#include "common/Version.h"

int main(int argc, char** argv) {
  using namespace Cli;
  CLI::App app{"KVS Modbus Device Scanner: find and configure Korvane sensors over Modbus RTU",
               "kvs-scan"};
  // At most one command; none at all shows the help (below) rather than an error line.
  app.require_subcommand(0, 1);
  app.set_version_flag("--version", Version::line("kvs-scan"), "Print the version and exit");
  app.footer(
      "Examples:\n"
      "  kvs-scan ports\n"
      "  kvs-scan scan /dev/ttyUSB0\n"
      "  kvs-scan read --port /dev/ttyUSB0 --address 17 --baud 115200 --parity N \\\n"
      "      --dd Engine.NPX-K4_V15.00.00.xml \"Serial Number\" Density\n"
      "  kvs-scan backup --port /dev/ttyUSB0 --dd Engine.NPX-K4_V15.00.00.xml --out sensor.json\n"
      "\n"
      "Run 'kvs-scan COMMAND --help' for the options of a command.\n"
      "Exit codes: 0 done (sensor found), 1 failed (not found), 2 bad command line,\n"
      "            3 the port cannot be opened, 130 interrupted (Ctrl-C).");

  PortsOptions ports;
  ScanOptions scan;
  ConnectOptions connect;
  ReadOptions read;
  WriteOptions write;
  DDOptions dd;
  BackupOptions backup;
  ReviewOptions review;
  RestoreOptions restore;
  AccessOptions access;

  CLI::App* portsCommand = registerPorts(app, ports);
  CLI::App* scanCommand = registerScan(app, scan);
  CLI::App* connectCommand = registerConnect(app, connect);
  CLI::App* readCommand = registerRead(app, read);
  CLI::App* writeCommand = registerWrite(app, write);
  CLI::App* ddCommand = registerDD(app, dd);
  CLI::App* backupCommand = registerBackup(app, backup);
  CLI::App* reviewCommand = registerReview(app, review);
  CLI::App* restoreCommand = registerRestore(app, restore);
  CLI::App* accessCommand = registerAccess(app, access);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }

  try {
    if (portsCommand->parsed()) return runPorts(ports);
    if (scanCommand->parsed()) return runScan(scan);
    if (connectCommand->parsed()) return runConnect(connect);
    if (readCommand->parsed()) return runRead(read);
    if (writeCommand->parsed()) return runWrite(write);
    if (ddCommand->parsed()) return runDD(dd);
    if (backupCommand->parsed()) return runBackup(backup);
    if (reviewCommand->parsed()) return runReview(review);
    if (restoreCommand->parsed()) return runRestore(restore);
    if (accessCommand->parsed()) return runAccess(access);
    std::cerr << app.help();
    return kExitUsage;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "kvs-scan: " << e.what() << '\n';
    return kExitFailed;
  }
}
