#pragma once
// `kvs-scan scan PORT`: the settings search on one port, with progress and Ctrl-C.

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace Cli {

struct ScanOptions {
  std::string port;
  bool json = false;
  int timeoutMs = 0;  // 0: the built-in time-out of each baud rate
  std::vector<int> baudrates;
  std::vector<std::string> parities;
  std::string addresses;  // "A-B" or "A"
  std::string ddFolder;   // empty: the built-in companion folder
};

CLI::App* registerScan(CLI::App& app, ScanOptions& options);
int runScan(const ScanOptions& options);

}  // namespace Cli
