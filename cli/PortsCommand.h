#pragma once
// `kvs-scan ports`: the serial ports present.

#include <CLI/CLI.hpp>

namespace Cli {

struct PortsOptions {
  bool json = false;
};

CLI::App* registerPorts(CLI::App& app, PortsOptions& options);
int runPorts(const PortsOptions& options);

}  // namespace Cli
