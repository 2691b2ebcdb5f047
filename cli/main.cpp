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

int main(int argc, char** argv) {
  using namespace Cli;
  CLI::App app{"KVS Modbus Device Scanner: find and configure Korvane sensors over Modbus RTU",
               "kvs-scan"};
  app.require_subcommand(1);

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
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "kvs-scan: " << e.what() << '\n';
    return kExitFailed;
  }
  return kExitUsage;
}
