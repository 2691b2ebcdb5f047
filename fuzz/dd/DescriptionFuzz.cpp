// Fuzz target for the device description reader: any bytes are either refused with DDError or
// read into a description whose lookups, column lists and dump work, whose texts are valid
// UTF-8, whose dump lines carry no control characters, and whose elements and attributes are
// exactly those that the conforming checking parser reads from the same bytes.
//
// Built with clang's libFuzzer, e.g. from the repository's root:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. fuzz/dd/DescriptionFuzz.cpp
//     dd/{DDDocument,WellFormed,ParameterIndex,ParameterLookup,ColumnLists,DDDump,XMLReadDD}.cpp
//     common/{Text,DiagnosticOutput}.cpp -lpugixml -lexpat -o description_fuzz
//   mkdir -p /tmp/dd-corpus
//   ./description_fuzz -max_total_time=60 -max_len=4096 -dict=fuzz/dd/description.dict
//     /tmp/dd-corpus fuzz/dd/corpus
// (new inputs go to the first folder; the seed corpus stays as it is).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include <expat.h>

#include <utility>
#include <vector>

#include "common/DiagnosticOutput.h"
#include "common/Text.h"
#include "dd/DDDocument.h"
#include "dd/XMLReadDD.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void requireValid(const XMLReadDD::OptionalText& text) {
  if (text) require(Text::isValidUtf8(*text));
}

void requireValid(const XMLReadDD::TextColumn& column) {
  for (const XMLReadDD::OptionalText& text : column) requireValid(text);
}

void lookUp(const XMLReadDD::Description& description, const std::string& key) {
  using XMLReadDD::DDError;
  // Each lookup may fail on its own (a parameter without the child asked for).
  try {
    requireValid(description.getParameterAttributeZandel(key, "ModbusOptions", "Address"));
  } catch (const DDError&) {
  }
  try {
    requireValid(description.getParameterAttributeZandel(key, nullptr, "Type"));
  } catch (const DDError&) {
  }
  try {
    requireValid(description.getParameterAttribute(key, "Properties", "Min"));
  } catch (const DDError&) {
  }
  try {
    if (const auto options = description.getChooseOptionsZandel(key, "ChooseOptions", "Name")) {
      requireValid(*options);
    }
  } catch (const DDError&) {
  }
  try {
    if (const auto options = description.getChooseOptions(key, "ChooseOptions", "Value")) {
      requireValid(*options);
    }
  } catch (const DDError&) {
  }
}

// Every element in document order: its name, then its attributes as name and value.
using Elements = std::vector<std::vector<std::string>>;

void XMLCALL onStart(void* userData, const XML_Char* name, const XML_Char** attributes) {
  auto& elements = *static_cast<Elements*>(userData);
  elements.push_back({name});
  for (const XML_Char** a = attributes; *a != nullptr; ++a) elements.back().emplace_back(*a);
}

Elements asTheCheckingParserReads(const std::string& bytes) {
  Elements elements;
  const XML_Parser parser = XML_ParserCreate(nullptr);
  XML_SetUserData(parser, &elements);
  XML_SetStartElementHandler(parser, onStart);
  const XML_Status status =
      XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
  XML_ParserFree(parser);
  require(status == XML_STATUS_OK);  // what the reader accepts, it accepts too
  return elements;
}

Elements asTheTreeHolds(const XMLReadDD::detail::ParsedFile& file) {
  Elements elements;
  XMLReadDD::detail::forEachElement(file.document, [&](const pugi::xml_node& element) {
    elements.push_back({element.name()});
    for (const pugi::xml_attribute attribute : element.attributes()) {
      elements.back().emplace_back(attribute.name());
      elements.back().emplace_back(attribute.value());
    }
  });
  return elements;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::optional<XMLReadDD::Description> description;
  try {
    description = XMLReadDD::Description::parse("fuzz.xml", bytes);
  } catch (const XMLReadDD::DDError& error) {
    require(Text::escapeControl(error.what()) == error.what());  // messages are safe to show
    return 0;
  }
  require(asTheTreeHolds(*XMLReadDD::detail::parse("fuzz.xml", bytes)) ==
          asTheCheckingParserReads(bytes));

  const XMLReadDD::TextColumn identifiers = description->getAllZandelname();
  requireValid(identifiers);
  std::size_t looked = 0;
  for (const XMLReadDD::OptionalText& identifier : identifiers) {
    if (identifier && looked++ < 8) lookUp(*description, *identifier);
  }
  lookUp(*description, "");
  for (const XMLReadDD::TextColumn& column :
       {description->getAllMBaddresses(), description->getAllTypes(), description->getAllLenghts(),
        description->getAllSizes(), description->getAllMax(), description->getAllMin(),
        description->getAllWriteLevel()}) {
    requireValid(column);
  }

  std::ostringstream dump;
  {
    Diagnostics::ScopedRedirect redirect(dump);
    try {
      description->getData();
    } catch (const XMLReadDD::DDError&) {  // the file lacks what the dump's last steps address
    }
  }
  for (const char c : dump.str()) {
    const auto byte = static_cast<unsigned char>(c);
    require(byte >= 0x20 || byte == '\n');
  }
  return 0;
}
