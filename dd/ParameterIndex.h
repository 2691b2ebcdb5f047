#pragma once
// Inside the device description reader: where the first parameter with an identifier or a name
// stands, worked out once per parsed document so that a lookup need not walk every parameter.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

namespace XMLReadDD::detail {

class ParameterIndex {
 public:
  // `parameters` in document order; all of them, or those of one type only.
  explicit ParameterIndex(std::vector<pugi::xml_node> parameters);

  // The outcome of walking the parameters in order until the first match.
  struct Found {
    pugi::xml_node parameter;       // empty when none matches
    pugi::xml_node withoutOptions;  // by identifier: a parameter without ModbusOptions
  };                                // reached before any match (the lookup must fail)
  Found byIdentifier(const std::string& identifier) const;
  Found byName(const std::string& name) const;

 private:
  static constexpr std::size_t none = static_cast<std::size_t>(-1);
  pugi::xml_node at(std::size_t index) const;

  std::vector<pugi::xml_node> parameters_;
  std::size_t firstWithoutOptions_ = none;
  std::unordered_map<std::string, std::size_t> firstByIdentifier_;
  std::unordered_map<std::string, std::size_t> firstByName_;
};

}  // namespace XMLReadDD::detail
