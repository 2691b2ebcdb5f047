#pragma once
// `kvs-scan backup`, `review` and `restore`: a sensor's whole parameter set against a backup
// file.

#include <CLI/CLI.hpp>
#include <string>

#include "cli/LinkOptions.h"

namespace Cli {

struct BackupOptions {
  LinkOptions link;
  std::string out;
};

// Review and restore take the link settings and description file from the backup; link options
// given on the command line replace them.
struct ReviewOptions {
  LinkOptions link;
  std::string backup;
  bool writableOnly = false;
};

struct RestoreOptions {
  LinkOptions link;
  std::string backup;
  bool yes = false;
  bool dryRun = false;
};

CLI::App* registerBackup(CLI::App& app, BackupOptions& options);
CLI::App* registerReview(CLI::App& app, ReviewOptions& options);
CLI::App* registerRestore(CLI::App& app, RestoreOptions& options);
int runBackup(const BackupOptions& options);
int runReview(const ReviewOptions& options);
int runRestore(const RestoreOptions& options);

}  // namespace Cli
