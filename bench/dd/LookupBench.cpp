// Device description lookups on the full-size NPX description: a description read once, the
// current-file functions that read the file on every call and reuse the parsed document of
// unchanged bytes, and reading and parsing the file on every lookup. Then what a first reading
// costs (the strict well-formedness check, the tree, the index), and whole commands on large
// generated descriptions.

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "dd/DDDocument.h"
#include "dd/XMLReadDD.h"

namespace {

const std::string kFile = std::string(KVS_FIXTURES_DIR) + "/Engine.NPX-K4_V15.00.00.xml";
const char* const kIdentifier = "ModbusConnect";  // near the end of the file

std::string fileBytes() {
  std::ifstream in(kFile, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// ---- one lookup ------------------------------------------------------------------------------

// A description read once: a lookup touches neither the file nor the parser.
void BM_LookupOnDescription(benchmark::State& state) {
  const XMLReadDD::Description description = XMLReadDD::Description::open(kFile);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        description.getParameterAttributeZandel(kIdentifier, "ModbusOptions", "Address"));
  }
}
BENCHMARK(BM_LookupOnDescription);

// The current-file function: reads the whole file and compares it with the bytes parsed before.
void BM_LookupReusingDocument(benchmark::State& state) {
  XMLReadDD::setDDlocation(kFile);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        XMLReadDD::getParameterAttributeZandel(kIdentifier, "ModbusOptions", "Address"));
  }
}
BENCHMARK(BM_LookupReusingDocument);

// Opening and parsing the file for every lookup, then walking the parameters in document order
// until the first match: the plain way, straight on the tree builder, without any check.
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

// The reader's own way without reuse: read, check, parse and index the file for every lookup.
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

// ---- what a first reading costs --------------------------------------------------------------

// Opening an unchanged file again: read and compare, no parsing.
void BM_OpenUnchangedFile(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(XMLReadDD::Description::open(kFile));
}
BENCHMARK(BM_OpenUnchangedFile);

// The strict well-formedness check alone, on the bytes in memory.
void BM_WellFormednessCheck(benchmark::State& state) {
  const std::string bytes = fileBytes();
  for (auto _ : state) benchmark::DoNotOptimize(XMLReadDD::detail::checkWellFormed(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_WellFormednessCheck);

// Check, tree and index from the bytes in memory: what a changed file costs.
void BM_ParseDescription(benchmark::State& state) {
  const std::string bytes = fileBytes();
  for (auto _ : state) benchmark::DoNotOptimize(XMLReadDD::Description::parse(kFile, bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ParseDescription);

// ---- whole commands on large generated descriptions ------------------------------------------

// What `kvs-scan dd info` does: the identifier list, then the type of each parameter by its
// identifier, on a description with `state.range(0)` parameters read once.
void BM_InfoOnManyParameters(benchmark::State& state) {
  std::string content = "<DDEngine>\n";
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    content += "<DDEngineParameter Name=\"p" + std::to_string(i) +
               "\" Type=\"float\"><Properties/><ModbusOptions Address=\"" + std::to_string(i) +
               "\" ZandelName=\"ID_" + std::to_string(i) + "\"/></DDEngineParameter>\n";
  }
  content += "</DDEngine>\n";
  for (auto _ : state) {
    const XMLReadDD::Description description = XMLReadDD::Description::parse("many.xml", content);
    for (const XMLReadDD::OptionalText& id : description.getAllZandelname()) {
      benchmark::DoNotOptimize(description.getParameterAttributeZandel(*id, nullptr, "Type"));
    }
  }
}
BENCHMARK(BM_InfoOnManyParameters)->Arg(20000)->Unit(benchmark::kMillisecond);

// ---- how reading grows with the size ------------------------------------------------------
//
// Per attribute, reading costs the same for any number of attributes that carry the few names a
// description uses, and more as the number of distinct names grows: the strict check keeps every
// distinct element and attribute name in a table, and a table of hundreds of thousands of names
// no longer fits in the processor's caches. A plain table of the same names (the last benchmark)
// grows the same way; the steps of the reader itself (tree, walk, index) stay linear.

std::string oneElementWith(std::int64_t attributes) {
  std::string content = "<DDEngine><DDEngineParameter Type=\"float\"";
  for (std::int64_t i = 0; i < attributes; ++i) content += " A" + std::to_string(i) + "=\"v\"";
  return content + "><ModbusOptions ZandelName=\"W\"/></DDEngineParameter></DDEngine>";
}

void perAttribute(benchmark::State& state, std::size_t bytes) {
  if (bytes > 0) state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["per_attribute"] =
      benchmark::Counter(double(state.iterations()) * double(state.range(0)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Reading a description whose one element has `state.range(0)` attributes, each of its own name.
void BM_ParseManyAttributes(benchmark::State& state) {
  const std::string content = oneElementWith(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(XMLReadDD::Description::parse("wide.xml", content).getAllTypes());
  }
  perAttribute(state, content.size());
}
BENCHMARK(BM_ParseManyAttributes)
    ->Arg(40000)
    ->Arg(200000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

// The strict check alone on the same documents: nearly all of the time above.
void BM_CheckManyAttributes(benchmark::State& state) {
  const std::string content = oneElementWith(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(XMLReadDD::detail::checkWellFormed(content));
  perAttribute(state, content.size());
}
BENCHMARK(BM_CheckManyAttributes)->Arg(40000)->Arg(200000)->Unit(benchmark::kMillisecond);

// As many attributes in elements of a description's own shape (Name, Type, Address, ZandelName):
// the cost per attribute stays the same at every size.
void BM_ParseManyAttributesOfFewNames(benchmark::State& state) {
  std::string content = "<DDEngine>";
  for (std::int64_t i = 0; i < state.range(0) / 4; ++i) {
    content += "<DDEngineParameter Name=\"p" + std::to_string(i) +
               "\" Type=\"float\"><ModbusOptions Address=\"" + std::to_string(i) +
               "\" ZandelName=\"ID_" + std::to_string(i) + "\"/></DDEngineParameter>";
  }
  content += "</DDEngine>";
  for (auto _ : state) {
    benchmark::DoNotOptimize(XMLReadDD::Description::parse("many.xml", content).getAllTypes());
  }
  perAttribute(state, content.size());
}
BENCHMARK(BM_ParseManyAttributesOfFewNames)
    ->Arg(40000)
    ->Arg(200000)
    ->Arg(400000)
    ->Unit(benchmark::kMillisecond);

// The baseline: a hash table of `state.range(0)` distinct names, as the check keeps them.
void BM_TableOfDistinctNames(benchmark::State& state) {
  std::vector<std::string> names;
  for (std::int64_t i = 0; i < state.range(0); ++i) names.push_back("A" + std::to_string(i));
  for (auto _ : state) {
    std::unordered_set<std::string_view> table;
    for (const std::string& name : names) table.insert(name);
    benchmark::DoNotOptimize(table.size());
  }
  perAttribute(state, 0);
}
BENCHMARK(BM_TableOfDistinctNames)
    ->Arg(40000)
    ->Arg(200000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
