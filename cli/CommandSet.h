#pragma once
// The commands of kvs-scan. Each command registers itself in its own file: its options, its help
// and the function that runs it (the subcommand-in-files pattern), so that `main` only calls the
// registrations and then `run`.

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Cli {

// Runs a command once its options are parsed; returns the exit code (ExitCodes.h).
using RunFunction = std::function<int()>;

class CommandSet {
 public:
  explicit CommandSet(CLI::App& app) : app_(app) {}
  CommandSet(const CommandSet&) = delete;
  CommandSet& operator=(const CommandSet&) = delete;

  CLI::App& app() { return app_; }

  // A new command of kvs-scan (or of `parent`, for a command with commands of its own); `run` is
  // called when it was chosen on the command line.
  CLI::App* add(const std::string& name, const std::string& description, RunFunction run,
                CLI::App* parent = nullptr);

  // Options that live as long as the commands: a command keeps its option values here.
  template <class Options>
  Options& keep() {
    auto owned = std::make_shared<Options>();
    Options& options = *owned;
    kept_.push_back(std::move(owned));
    return options;
  }

  // Parses the command line and runs the chosen command: its exit code; usage errors, --help and
  // failures that escape a command are handled here.
  int run(int argc, char** argv);

 private:
  CLI::App& app_;
  std::vector<std::pair<CLI::App*, RunFunction>> commands_;
  std::vector<std::shared_ptr<void>> kept_;
};

}  // namespace Cli
