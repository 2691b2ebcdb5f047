#pragma once
// `kvs-scan dd info|dump|catalog`: device description files without a sensor.

#include <CLI/CLI.hpp>
#include <string>

namespace Cli {

struct DDOptions {
  std::string file;
  std::string family;  // catalog: "rta" or "npx"
  bool json = false;
  CLI::App* info = nullptr;
  CLI::App* dump = nullptr;
  CLI::App* catalog = nullptr;
};

CLI::App* registerDD(CLI::App& app, DDOptions& options);
int runDD(const DDOptions& options);

}  // namespace Cli
