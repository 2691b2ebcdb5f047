#include "cli/DDCommands.h"

#include <iostream>
#include <map>
#include <nlohmann/json.hpp>

#include "cli/ExitCodes.h"
#include "cli/Messages.h"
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

int runInfo(const DDOptions& options) {
  XMLReadDD::setDDlocation(options.file);
  const XMLReadDD::TextColumn ids = XMLReadDD::getAllZandelname();
  std::map<std::string, int> types;
  nlohmann::json identifiers = nlohmann::json::array();
  for (const auto& id : ids) {
    identifiers.push_back(id ? nlohmann::json(*id) : nlohmann::json(nullptr));
    const auto type = id ? XMLReadDD::getParameterAttributeZandel(*id, nullptr, "Type")
                         : XMLReadDD::OptionalText{};
    ++types[type.value_or("(none)")];
  }
  if (options.json) {
    std::cout << nlohmann::json{{"file", options.file},
                                {"parameters", ids.size()},
                                {"types", types},
                                {"identifiers", identifiers}}
                     .dump(2)
              << '\n';
    return kExitOk;
  }
  std::cout << "File:        " << options.file << '\n'
            << "Parameters:  " << ids.size() << '\n'
            << "Data types:\n";
  for (const auto& [type, count] : types) std::cout << "  " << type << ": " << count << '\n';
  std::cout << "Identifiers:\n";
  for (const auto& id : ids) std::cout << "  " << id.value_or("(no identifier)") << '\n';
  return kExitOk;
}

}  // namespace

int runDD(const DDOptions& options) {
  try {
    if (options.info->parsed()) return runInfo(options);
    if (options.dump->parsed()) {
      XMLReadDD::setDDlocation(options.file);
      XMLReadDD::getData();
      return kExitOk;
    }
    if (options.family == "rta" || options.family == "RTA")
      ZandelNames::PreDefZandelnameCodeGeneratorRTA(options.file);
    else
      ZandelNames::PreDefZandelnameCodeGeneratorNPX(options.file);
    return kExitOk;
  } catch (const std::exception& e) {
    std::cout.flush();
    // The reader's failures name the file already; others get it added.
    const std::string what = e.what();
    if (what.find(options.file) == std::string::npos)
      std::cerr << "Cannot read " << options.file << ": " << what << '\n';
    else
      std::cerr << sentence(what) << '\n';
    return kExitFailed;
  }
}

}  // namespace Cli
