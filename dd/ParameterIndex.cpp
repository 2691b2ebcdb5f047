/*
 * Builds two hash tables from one pass over the parameters, then answers lookups by position as if
 * the list were walked in order. The constructor does all the filling; the const lookups only
 * read.
 */
#include "dd/ParameterIndex.h"

#include <algorithm>

#include "dd/DDDocument.h"

namespace XMLReadDD::detail {

ParameterIndex::ParameterIndex(std::vector<pugi::xml_node> parameters)
    : parameters_(std::move(parameters)) {
  // One table each, sized once: growing them step by step rehashes every name again.
  firstByName_.reserve(parameters_.size());
  firstByIdentifier_.reserve(parameters_.size());
  for (std::size_t i = 0; i < parameters_.size(); ++i) {
    const pugi::xml_node& parameter = parameters_[i];
    if (const pugi::xml_attribute name = parameter.attribute("Name")) {
      // try_emplace keeps the earlier position when a name repeats, so the first in document order
      // wins.
      firstByName_.try_emplace(name.value(), i);
    }
    const pugi::xml_node options = firstChildElement(parameter, "ModbusOptions");
    if (!options) {
      firstWithoutOptions_ = std::min(firstWithoutOptions_, i);
    } else if (const pugi::xml_attribute identifier = options.attribute("ZandelName")) {
      // Options without a ZandelName are left out of the table but do not stop a lookup.
      firstByIdentifier_.try_emplace(identifier.value(), i);
    }
  }
}

pugi::xml_node ParameterIndex::at(std::size_t index) const {
  return index == none ? pugi::xml_node() : parameters_[index];
}

ParameterIndex::Found ParameterIndex::byIdentifier(const std::string& identifier) const {
  const auto found = firstByIdentifier_.find(identifier);
  // none is the largest size_t, so it compares as after every position: with the first gap at 2, a
  // match at 1 is returned, while a match at 5 or none reports parameter 2.
  const std::size_t match = found == firstByIdentifier_.end() ? none : found->second;
  // The walk stops at the first parameter without ModbusOptions unless the match comes first.
  if (firstWithoutOptions_ < match) return {{}, at(firstWithoutOptions_)};
  return {at(match), {}};
}

ParameterIndex::Found ParameterIndex::byName(const std::string& name) const {
  const auto found = firstByName_.find(name);
  // Missing ModbusOptions never stop a lookup by name.
  return {at(found == firstByName_.end() ? none : found->second), {}};
}

}  // namespace XMLReadDD::detail
