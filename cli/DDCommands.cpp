#include "cli/DDCommands.h"

#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <streambuf>

#include "cli/ExitCodes.h"
#include "cli/Messages.h"
#include "common/DiagnosticOutput.h"
#include "common/Text.h"
#include "dd/XMLReadDD.h"
#include "dd/ZandelNames.h"

namespace Cli {
namespace {

struct DDOptions {
  std::string file;
  std::string family;  // catalog: "rta" or "npx"
  bool json = false;
};

// Passes whole lines on with their control characters escaped: the dump and the catalogue come
// from the file's texts, which must not act on the terminal or forge lines.
class EscapedLines : public std::streambuf {
 public:
  explicit EscapedLines(std::ostream& target) : target_(target) {}
  ~EscapedLines() override { sync(); }

 protected:
  int overflow(int ch) override {
    if (ch == traits_type::eof()) return traits_type::not_eof(ch);
    if (ch == '\n') {
      target_ << Text::escapeControl(line_) << '\n';
      line_.clear();
    } else {
      line_ += static_cast<char>(ch);
    }
    return ch;
  }
  int sync() override {
    if (!line_.empty()) target_ << Text::escapeControl(line_);
    line_.clear();
    target_.flush();
    return 0;
  }

 private:
  std::ostream& target_;
  std::string line_;
};

// Runs `write`, which writes through the diagnostic output, with its lines escaped on stdout.
template <class Write>
void escapedToStdout(Write write) {
  EscapedLines escaped(std::cout);
  std::ostream lines(&escaped);
  Diagnostics::ScopedRedirect redirect(lines);
  write();
  lines.flush();
}

int failed(const std::string& file, const std::exception& e) {
  std::cout.flush();
  // The reader's failures name the file already; others get it added.
  const std::string what = Text::escapeControl(e.what());
  if (what.find(Text::escapeControl(file)) == std::string::npos)
    std::cerr << "Cannot read " << Text::escapeControl(file) << ": " << what << '\n';
  else
    std::cerr << sentence(what) << '\n';
  return kExitFailed;
}

int runInfo(const DDOptions& options) {
  // One reading of the file for the whole command, however many lookups follow.
  const XMLReadDD::Description dd = XMLReadDD::Description::open(options.file);
  const XMLReadDD::TextColumn ids = dd.getAllZandelname();
  std::map<std::string, int> types;
  nlohmann::json identifiers = nlohmann::json::array();
  for (const auto& id : ids) {
    identifiers.push_back(id ? nlohmann::json(jsonText(*id)) : nlohmann::json(nullptr));
    const auto type =
        id ? dd.getParameterAttributeZandel(*id, nullptr, "Type") : XMLReadDD::OptionalText{};
    ++types[type.value_or("(none)")];
  }
  if (options.json) {
    nlohmann::json typeCounts = nlohmann::json::object();
    for (const auto& [type, count] : types) {
      // Two types that differ only in bytes that are not UTF-8 may share their escaped form.
      const std::string key = jsonText(type);
      typeCounts[key] = typeCounts.value(key, 0) + count;
    }
    // Written as ASCII: every other character as \uXXXX, so that the texts come back exactly
    // and no control character (C1 included) reaches a terminal.
    std::cout << nlohmann::json{{"file", jsonText(options.file)},
                                {"parameters", ids.size()},
                                {"types", typeCounts},
                                {"identifiers", identifiers}}
                     .dump(2, ' ', true, nlohmann::json::error_handler_t::replace)
              << '\n';
    return kExitOk;
  }
  std::cout << "File:        " << Text::escapeControl(options.file) << '\n'
            << "Parameters:  " << ids.size() << '\n'
            << "Data types:\n";
  for (const auto& [type, count] : types)
    std::cout << "  " << Text::escapeControl(type) << ": " << count << '\n';
  std::cout << "Identifiers:\n";
  for (const auto& id : ids)
    std::cout << "  " << (id ? Text::escapeControl(*id) : kNoIdentifier) << '\n';
  return kExitOk;
}

template <class Run>
RunFunction guarded(const DDOptions& options, Run run) {
  return [&options, run] {
    try {
      return run(options);
    } catch (const std::exception& e) {
      return failed(options.file, e);
    }
  };
}

}  // namespace

void addDDCommands(CommandSet& commands) {
  auto& options = commands.keep<DDOptions>();
  CLI::App* dd = commands.add("dd", "Device description files", {});
  dd->require_subcommand(1);
  dd->footer(
      "Examples:\n"
      "  kvs-scan dd info Engine.NPX-K4_V15.00.00.xml\n"
      "  kvs-scan dd info --json Engine.NPX-K4_V15.00.00.xml\n"
      "  kvs-scan dd catalog npx Engine.NPX-K4_V15.00.00.xml");

  CLI::App* info = commands.add("info", "Parameter count, data types and identifiers",
                                guarded(options, runInfo), dd);
  info->add_option("FILE", options.file, "Device description file")->required();
  info->add_flag("--json", options.json, "Print one JSON object");

  CLI::App* dump = commands.add("dump", "Dump the file's parameters",
                                guarded(options,
                                        [](const DDOptions& o) {
                                          const auto file = XMLReadDD::Description::open(o.file);
                                          escapedToStdout([&] { file.getData(); });
                                          return kExitOk;
                                        }),
                                dd);
  dump->add_option("FILE", options.file, "Device description file")->required();

  CLI::App* catalog = commands.add(
      "catalog", "Print the identifier catalogue of a file",
      guarded(options,
              [](const DDOptions& o) {
                (void)XMLReadDD::Description::open(o.file);  // a clear error for a bad file
                escapedToStdout([&] {
                  if (o.family == "rta" || o.family == "RTA")
                    ZandelNames::PreDefZandelnameCodeGeneratorRTA(o.file);
                  else
                    ZandelNames::PreDefZandelnameCodeGeneratorNPX(o.file);
                });
                return kExitOk;
              }),
      dd);
  catalog->add_option("FAMILY", options.family, "rta or npx")
      ->required()
      ->check(CLI::IsMember({"rta", "npx"}, CLI::ignore_case));
  catalog->add_option("FILE", options.file, "Device description file")->required();
}

}  // namespace Cli
