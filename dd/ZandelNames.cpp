// The identifier lists and the two catalogue-writing tools.

#include "dd/ZandelNames.h"

#include <optional>

#include "common/DiagnosticOutput.h"
#include "common/Text.h"
#include "dd/XMLReadDD.h"

namespace ZandelNames {

namespace {

std::vector<std::string> identifiersOf(const std::vector<CatalogueEntry>& catalogue) {
  std::vector<std::string> identifiers;
  identifiers.reserve(catalogue.size());
  for (const CatalogueEntry& entry : catalogue) identifiers.emplace_back(entry.identifier);
  return identifiers;
}

std::vector<std::string> splitAtUnderscores(const std::string& identifier) {
  std::vector<std::string> pieces(1);
  for (const char c : identifier) {
    if (c == '_') {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}

// The tool joins the third and fourth pieces, so it names ORDER_CODE_LIQ and ORDER_CODE_GAS
// both ORDERCODE; the catalogue itself keeps them apart. No member for fewer than three pieces.
std::optional<std::string> rtaToolMember(const std::string& identifier) {
  const std::vector<std::string> pieces = splitAtUnderscores(identifier);
  if (pieces.size() < 3) return std::nullopt;
  return pieces.size() >= 4 ? pieces[2] + pieces[3] : pieces[2];
}

std::optional<std::string> npxToolMember(const std::string& identifier) {
  std::string member;
  for (const char c : identifier) {
    if (c != ' ') member += c;
  }
  return member;
}

using MemberRule = std::optional<std::string> (*)(const std::string&);

[[noreturn]] void failAt(const std::string& DD, const std::string& what) {
  throw XMLReadDD::DDError(Text::escapeControl("device description file '" + DD + "': " + what));
}

void writeCatalogue(const std::string& DD, const std::string& className, MemberRule memberOf) {
  XMLReadDD::setDDlocation(DD);
  Diagnostics::writeLine("class " + className + ":");
  for (const XMLReadDD::OptionalText& identifier : XMLReadDD::getAllZandelname()) {
    if (!identifier) failAt(DD, "a ModbusOptions element has no ZandelName");
    const std::optional<std::string> member = memberOf(*identifier);
    if (!member) {
      failAt(DD, "identifier '" + *identifier + "' has fewer than three pieces separated by '_'");
    }
    // Identifiers come from the file: control characters in them are shown escaped.
    Diagnostics::writeLine(Text::escapeControl("    " + *member + " = '" + *identifier + "'"));
  }
  Diagnostics::writeLine("");
  Diagnostics::writeLine("EnteryourVariableName = " + className + "()");
}

}  // namespace

std::vector<std::string> allRTA() {
  return identifiersOf(rtaCatalogue());
}
std::vector<std::string> allNPX() {
  return identifiersOf(npxCatalogue());
}

void PreDefZandelnameCodeGeneratorRTA(const std::string& DD) {
  writeCatalogue(DD, "RTAZandelNames", rtaToolMember);
}

void PreDefZandelnameCodeGeneratorNPX(const std::string& DD) {
  writeCatalogue(DD, "NPXZandelNames", npxToolMember);
}

}  // namespace ZandelNames
