// Family of an identity text, the names of device description files and where to find them.

#include <algorithm>
#include <cctype>
#include <string_view>
#include <system_error>

#include "dd/ZandelNames.h"
#include "discovery/SupportFunctions.h"

namespace SupportFunctions {

namespace {

// The dot belongs to the marker: cutTypeAndVersion skips its full length to land on the type.
constexpr std::string_view kEngine = "Engine.";

// Only the name is lowered, so the extension constant must stay lower case. The size check keeps
// the start of the compared range inside the name, and the cast is needed because tolower is
// undefined for negative char values.
bool endsInXml(std::string_view name) {
  constexpr std::string_view ext = ".xml";
  if (name.size() < ext.size()) return false;
  return std::equal(ext.begin(), ext.end(), name.end() - ext.size(), [](char e, char c) {
    return e == std::tolower(static_cast<unsigned char>(c));
  });
}

// The pattern "*.xml" does not take hidden files (".xml", ".#Engine...xml" of an editor).
bool isCandidateName(std::string_view name) {
  return !name.starts_with('.') && endsInXml(name);
}

}  // namespace

// The order of the tests matters: an identity holding both letters counts as NPX-K4. Only capitals
// match.
std::string familyOf(const std::string& identity) {
  if (identity.find('V') != std::string::npos) return "NPX-K4";
  if (identity.find('D') != std::string::npos) return "RTA05";
  return "Not identified";
}

// "Engine.RTA05_V2.03.00.xml" gives type "RTA05" and version "V2.03.00". Without the marker or an
// underscore after it there is no result.
std::optional<DDFileName> cutTypeAndVersion(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  const auto engine = name.find(kEngine);
  if (engine == std::string::npos) return std::nullopt;
  // The views point into the local name, so the result has to copy them into strings. Where a
  // later cut finds nothing, npos as the length keeps the whole rest.
  std::string_view rest = std::string_view(name).substr(engine + kEngine.size());
  rest = rest.substr(0, rest.find(kEngine));
  const auto firstUnderscore = rest.find('_');
  if (firstUnderscore == std::string_view::npos) return std::nullopt;
  std::string_view version = rest.substr(firstUnderscore + 1);
  version = version.substr(0, version.find('_'));
  version = version.substr(0, version.find(".x"));
  return DDFileName{std::string(rest.substr(0, firstUnderscore)), std::string(version)};
}

// The closing flag is true where the third identifier is the stop-bits one and false where it is
// the parity one.
std::optional<DetectionIdentifiers> detectionIdentifiers(const std::string& type,
                                                         const std::string& version) {
  using ZandelNames::PreDefZandelNameNPX;
  using ZandelNames::PreDefZandelNameRTA;
  if (type == "NPX-K4")
    return DetectionIdentifiers{PreDefZandelNameNPX.SerialNumber, PreDefZandelNameNPX.Float0,
                                PreDefZandelNameNPX.StopBits, true};
  if (type == "RTA05") {
    if (version == "V2.03.00")
      return DetectionIdentifiers{PreDefZandelNameRTA.SERIALNUMBER, PreDefZandelNameRTA.FLOAT0,
                                  PreDefZandelNameRTA.PARITY, false};
    // Older firmware uses the NPX identifiers.
    return DetectionIdentifiers{PreDefZandelNameNPX.SerialNumber, PreDefZandelNameNPX.Float0,
                                PreDefZandelNameNPX.Parity, false};
  }
  // Also reached with the "Not identified" text of familyOf.
  return std::nullopt;
}

// Does not throw for a folder that is missing or cannot be read: the list is then empty, or holds
// what was found before the error. Subfolders are not entered, and the order is whatever the file
// system yields.
std::vector<std::string> findDDCandidates(const std::filesystem::path& folder, bool bareNames) {
  std::vector<std::string> found;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
    const auto name = it->path().filename().string();
    // Kept apart from the loop's own error, so one entry whose type cannot be read is skipped
    // without ending the listing.
    std::error_code typeError;
    if (!isCandidateName(name) || !it->is_regular_file(typeError)) continue;
    found.push_back(bareNames ? name : it->path().string());
  }
  return found;
}

}  // namespace SupportFunctions
