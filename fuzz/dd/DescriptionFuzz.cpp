// Fuzz target for the device description reader: any bytes are either refused with DDError or
// read into a description whose lookups, column lists and dump work, whose texts are valid
// UTF-8 and whose dump lines carry no control characters.
//
// Built with clang's libFuzzer, e.g.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. fuzz/dd/DescriptionFuzz.cpp
//     dd/{DDDocument,WellFormed,ParameterIndex,ParameterLookup,ColumnLists,DDDump,XMLReadDD}.cpp
//     common/{Text,DiagnosticOutput}.cpp -lpugixml -lexpat -o description_fuzz
//   ./description_fuzz -max_total_time=60 -max_len=4096 fuzz/dd/corpus

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "common/DiagnosticOutput.h"
#include "common/Text.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<XMLReadDD::Description> description;
  try {
    description = XMLReadDD::Description::parse(
        "fuzz.xml", std::string(reinterpret_cast<const char*>(data), size));
  } catch (const XMLReadDD::DDError& error) {
    require(Text::escapeControl(error.what()) == error.what());  // messages are safe to show
    return 0;
  }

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
