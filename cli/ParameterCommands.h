#pragma once
// `kvs-scan connect`, `read ID...`, `write ID VALUE`: a sensor with known link settings,
// parameters by identifier through its device description.

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "cli/LinkOptions.h"

namespace Cli {

struct ConnectOptions {
  LinkOptions link;
};

struct ReadOptions {
  LinkOptions link;
  std::vector<std::string> identifiers;
  bool json = false;
};

struct WriteOptions {
  LinkOptions link;
  std::string identifier;
  std::string value;
};

CLI::App* registerConnect(CLI::App& app, ConnectOptions& options);
CLI::App* registerRead(CLI::App& app, ReadOptions& options);
CLI::App* registerWrite(CLI::App& app, WriteOptions& options);
int runConnect(const ConnectOptions& options);
int runRead(const ReadOptions& options);
int runWrite(const WriteOptions& options);

}  // namespace Cli
