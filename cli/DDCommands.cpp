#include "cli/DDCommands.h"

#include <iostream>
#include <map>
#include <nlohmann/json.hpp>

#include "cli/ExitCodes.h"
#include "cli/Messages.h"
#include "common/Text.h"
#include "dd/XMLReadDD.h"
#include "dd/ZandelNames.h"

namespace Cli {

CLI::App* registerDD(CLI::App& app, DDOptions& options) {
  CLI::App* dd = app.add_subcommand("dd", "Device description files");
  dd->require_subcommand(1);
  options.info = dd->add_subcommand("info", "Parameter count, data types and identifiers");
  options.info->add_option("FILE", options.file, "Device description file")->required();
  options.info->add_flag("--json", options.json, "Print one JSON object");
  options.dump = dd->add_subcommand("dump", "Dump the file's parameters");
  options.dump->add_option("FILE", options.file, "Device description file")->required();
  options.catalog = dd->add_subcommand("catalog", "Print the identifier catalogue of a file");
  options.catalog->add_option("FAMILY", options.family, "rta or npx")
      ->required()
      ->check(CLI::IsMember({"rta", "npx"}, CLI::ignore_case));
  options.catalog->add_option("FILE", options.file, "Device description file")->required();
  return dd;
}

namespace {

// A text from the file (or its path) in JSON: exactly as it is when it is UTF-8, JSON escaping
// its control characters; otherwise in the escaped form shown on a terminal.
nlohmann::json jsonText(const std::string& text) {
  return Text::isValidUtf8(text) ? nlohmann::json(text) : nlohmann::json(Text::escapeControl(text));
}

// Texts from the file are written with their control characters escaped.
std::string shown(const std::string& text) {
  return Text::escapeControl(text);
}

int runInfo(const DDOptions& options) {
  // One reading of the file for the whole command, however many lookups follow.
  const XMLReadDD::Description description = XMLReadDD::Description::open(options.file);
  const XMLReadDD::TextColumn ids = description.getAllZandelname();
  std::map<std::string, int> types;
  for (const auto& id : ids) {
    const auto type = id ? description.getParameterAttributeZandel(*id, nullptr, "Type")
                         : XMLReadDD::OptionalText{};
    ++types[type.value_or("(none)")];
  }
  if (options.json) {
    nlohmann::json identifiers = nlohmann::json::array();
    for (const auto& id : ids) identifiers.push_back(id ? jsonText(*id) : nlohmann::json(nullptr));
    nlohmann::json typeCounts = nlohmann::json::object();
    for (const auto& [type, count] : types) {
      const std::string key = jsonText(type).get<std::string>();
      typeCounts[key] = typeCounts.value(key, 0) + count;
    }
    // Written as ASCII: every other character as \uXXXX, so that the texts come back exactly
    // and no control character (C1 included) reaches a terminal. Every text is valid UTF-8 by
    // now; replacing is only the last guard against a failure.
    std::cout << nlohmann::json{{"file", jsonText(options.file)},
                                {"parameters", ids.size()},
                                {"types", typeCounts},
                                {"identifiers", identifiers}}
                     .dump(2, ' ', true, nlohmann::json::error_handler_t::replace)
              << '\n';
    return kExitOk;
  }
  std::cout << "File:        " << shown(options.file) << '\n'
            << "Parameters:  " << ids.size() << '\n'
            << "Data types:\n";
  for (const auto& [type, count] : types) std::cout << "  " << shown(type) << ": " << count << '\n';
  std::cout << "Identifiers:\n";
  for (const auto& id : ids) std::cout << "  " << (id ? shown(*id) : "(no identifier)") << '\n';
  return kExitOk;
}

}  // namespace

int runDD(const DDOptions& options) {
  try {
    if (options.info->parsed()) return runInfo(options);
    if (options.dump->parsed()) {
      XMLReadDD::Description::open(options.file).getData();
      return kExitOk;
    }
    if (options.family == "rta" || options.family == "RTA")
      ZandelNames::PreDefZandelnameCodeGeneratorRTA(options.file);
    else
      ZandelNames::PreDefZandelnameCodeGeneratorNPX(options.file);
    return kExitOk;
  } catch (const std::exception& e) {
    std::cout.flush();
    // The reader's failures name the file already; others get it added. Shown escaped: the
    // message may quote the file.
    const std::string what = shown(e.what());
    if (what.find(shown(options.file)) == std::string::npos)
      std::cerr << "Cannot read " << shown(options.file) << ": " << what << '\n';
    else
      std::cerr << sentence(what) << '\n';
    return kExitFailed;
  }
}

}  // namespace Cli
