// Lookup by identifier near the end of the full-size NPX description: reusing the parsed
// document of unchanged bytes against reading and parsing the file on every lookup.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "dd/DDDocument.h"
#include "dd/XMLReadDD.h"

namespace {

const std::string kFile = std::string(KVS_FIXTURES_DIR) + "/Engine.NPX-K4_V15.00.00.xml";
const char* const kIdentifier = "ModbusConnect";

void BM_LookupReusingDocument(benchmark::State& state) {
  XMLReadDD::setDDlocation(kFile);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        XMLReadDD::getParameterAttributeZandel(kIdentifier, "ModbusOptions", "Address"));
  }
}
BENCHMARK(BM_LookupReusingDocument);

// Opening and parsing the file for every lookup, then walking the parameters in document order
// until the first match: the plain way, straight on the parser.
void BM_LookupParsingEveryTime(benchmark::State& state) {
  for (auto _ : state) {
    pugi::xml_document document;
    if (!document.load_file(kFile.c_str())) state.SkipWithError("fixture not parsed");
    std::optional<std::string> address;
    bool found = false;
    XMLReadDD::detail::forEachElement(document, [&](const pugi::xml_node& element) {
      if (found || std::strcmp(element.name(), "DDEngineParameter") != 0) return;
      const pugi::xml_node options = element.child("ModbusOptions");
      if (std::strcmp(options.attribute("ZandelName").value(), kIdentifier) != 0) return;
      address = options.attribute("Address").value();
      found = true;
    });
    benchmark::DoNotOptimize(address);
  }
}
BENCHMARK(BM_LookupParsingEveryTime);

// The reader's own way without reuse: read, parse and index the file for every lookup.
void BM_LookupReaderWithoutReuse(benchmark::State& state) {
  XMLReadDD::detail::DocumentCache noReuse(0);
  for (auto _ : state) {
    const XMLReadDD::detail::Document file = noReuse.load(kFile);
    const pugi::xml_node parameter = file->parameters->byIdentifier(kIdentifier).parameter;
    benchmark::DoNotOptimize(parameter.child("ModbusOptions").attribute("Address").value());
  }
}
BENCHMARK(BM_LookupReaderWithoutReuse);

void BM_IdentifierListReusingDocument(benchmark::State& state) {
  XMLReadDD::setDDlocation(kFile);
  for (auto _ : state) benchmark::DoNotOptimize(XMLReadDD::getAllZandelname());
}
BENCHMARK(BM_IdentifierListReusingDocument);

}  // namespace
