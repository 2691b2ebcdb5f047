#include "sensor/ParameterGroups.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "dd/ZandelNames.h"

namespace ClassDefinition {
namespace {

// The NPX measured values and status flags, in catalogue order.
constexpr std::array<std::string_view, 12> kNpxProcess{
    "Raw Frequency", "Raw Density",    "Raw Temperature",   "Raw Pressure",
    "Temperature",   "Pressure",       "Density",           "Concentration",
    "Reference Density", "Density SI", "Temperature SI",    "Pressure SI"};
constexpr std::array<std::string_view, 11> kNpxStatus{
    "Sensor Failure",          "Memory Error",           "Density out of Range",
    "Adjustment Failure",      "Adjustment Error",       "Temperature out of Range",
    "Pressure out of Range",   "Oscillator Failure",     "Pressure Sensor Failure",
    "Concentration out of Range", "Reserved1"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view identifier) {
  return std::find(list.begin(), list.end(), identifier) != list.end();
}

bool knownTo(const std::vector<ZandelNames::CatalogueEntry>& catalogue,
             std::string_view identifier) {
  return std::any_of(catalogue.begin(), catalogue.end(),
                     [identifier](const auto& entry) { return entry.identifier == identifier; });
}

// "Mix12 A0" -> "Mix 12"; no value unless `identifier` starts with `prefix`, digits and a blank.
std::string numbered(std::string_view identifier, std::string_view prefix) {
  if (identifier.substr(0, prefix.size()) != prefix) return {};
  std::size_t end = prefix.size();
  while (end < identifier.size() && std::isdigit(static_cast<unsigned char>(identifier[end])))
    ++end;
  if (end == prefix.size() || end >= identifier.size() || identifier[end] != ' ') return {};
  return std::string(prefix) + ' ' + std::string(identifier.substr(prefix.size(), end - prefix.size()));
}

}  // namespace

std::string parameterGroup(const std::string& identifier) {
  if (knownTo(ZandelNames::rtaCatalogue(), identifier)) {
    const std::size_t first = identifier.find('_');
    const std::size_t second = identifier.find('_', first + 1);
    return identifier.substr(first + 1, second - first - 1);
  }
  if (knownTo(ZandelNames::npxCatalogue(), identifier)) {
    if (among(kNpxProcess, identifier)) return "Process";
    if (among(kNpxStatus, identifier)) return "Status";
    if (std::string mix = numbered(identifier, "Mix"); !mix.empty()) return mix;
    if (std::string gas = numbered(identifier, "Gas"); !gas.empty()) return gas;
    return "Device";
  }
  return "Other";
}

}  // namespace ClassDefinition
