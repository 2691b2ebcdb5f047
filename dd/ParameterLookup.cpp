// Lookups of one parameter: a single attribute, or the choice list of a "choose" parameter.

#include "dd/DDDocument.h"
#include "dd/XMLReadDD.h"

namespace XMLReadDD {

namespace {

using detail::attributeText;
using detail::firstChildElement;
using detail::ParsedFile;

// Answers lookups in two steps: find the parameter through one of the document's two indexes, then
// read an attribute from it, from a named child, or from each element inside that child. An
// unknown parameter gives an empty result, whereas a known parameter that lacks the requested
// child throws DDError. Lookups by identifier can also throw because of a different parameter that
// stands earlier in the file.
std::string parameterLabel(const pugi::xml_node& parameter) {
  const pugi::xml_attribute name = parameter.attribute("Name");
  return name ? "parameter '" + std::string(name.value()) + "'" : std::string("a parameter");
}

pugi::xml_node requireChild(const ParsedFile& file, const pugi::xml_node& parameter,
                            const char* tag) {
  pugi::xml_node child = firstChildElement(parameter, tag);
  if (!child) fail(file, parameterLabel(parameter) + " has no child element '" + tag + "'");
  return child;
}

// The first parameter with the identifier; fails when a parameter without ModbusOptions comes
// before it (the lookup cannot tell what that parameter's identifier is).
pugi::xml_node byIdentifier(const ParsedFile& file, const detail::ParameterIndex& index,
                            const std::string& identifier) {
  const detail::ParameterIndex::Found found = index.byIdentifier(identifier);
  // The index reports such a parameter exactly because it has no ModbusOptions child, so
  // requireChild throws here, with a message that names the parameter; the return below is reached
  // only without one.
  if (found.withoutOptions) requireChild(file, found.withoutOptions, "ModbusOptions");
  return found.parameter;
}

pugi::xml_node byName(const detail::ParameterIndex& index, const std::string& name) {
  return index.byName(name).parameter;
}

OptionalText attributeOf(const ParsedFile& file, const pugi::xml_node& parameter,
                         const char* ChildparameterName, const std::string& ChildAttribute) {
  // This must come before requireChild, which would otherwise turn an unknown parameter into a
  // failure about a missing child.
  if (!parameter) return std::nullopt;
  // A null child name means the attribute stands on the parameter itself; an empty string is not
  // null and is looked up as a tag.
  const pugi::xml_node holder =
      ChildparameterName == nullptr ? parameter : requireChild(file, parameter, ChildparameterName);
  return attributeText(holder, ChildAttribute.c_str());
}

std::optional<TextColumn> optionsOf(const ParsedFile& file, const pugi::xml_node& parameter,
                                    const std::string& ChildparameterName,
                                    const std::string& ChildAttribute) {
  if (!parameter) return std::nullopt;
  const pugi::xml_node container = requireChild(file, parameter, ChildparameterName.c_str());
  TextColumn options;
  for (pugi::xml_node option : container.children()) {
    if (option.type() != pugi::node_element) continue;
    // An option without the attribute adds an empty entry, so lists read with different attributes
    // from the same container line up by position. A container without child elements gives an
    // empty list, distinct from the nullopt for an unknown parameter.
    options.push_back(attributeText(option, ChildAttribute.c_str()));
  }
  return options;
}

}  // namespace

OptionalText Description::getParameterAttributeZandel(const std::string& DDZandelName,
                                                      const char* ChildparameterName,
                                                      const std::string& ChildAttribute) const {
  const pugi::xml_node parameter = byIdentifier(*file_, *file_->parameters, DDZandelName);
  return attributeOf(*file_, parameter, ChildparameterName, ChildAttribute);
}

OptionalText Description::getParameterAttribute(const std::string& DDParameterName,
                                                const char* ChildparameterName,
                                                const std::string& ChildAttribute) const {
  // Unlike the identifier lookup, this one is not stopped by parameters without ModbusOptions;
  // that child matters only if the caller asks for it.
  const pugi::xml_node parameter = byName(*file_->parameters, DDParameterName);
  return attributeOf(*file_, parameter, ChildparameterName, ChildAttribute);
}

std::optional<TextColumn> Description::getChooseOptionsZandel(
    const std::string& DDZandelName, const std::string& ChildparameterName,
    const std::string& ChildAttribute) const {
  // Uses the index of "choose" parameters alone, so one of another type neither matches nor makes
  // the lookup fail for want of ModbusOptions, even when it comes first.
  const pugi::xml_node parameter = byIdentifier(*file_, *file_->chooseParameters, DDZandelName);
  return optionsOf(*file_, parameter, ChildparameterName, ChildAttribute);
}

std::optional<TextColumn> Description::getChooseOptions(const std::string& DDParameterName,
                                                        const std::string& ChildparameterName,
                                                        const std::string& ChildAttribute) const {
  const pugi::xml_node parameter = byName(*file_->chooseParameters, DDParameterName);
  return optionsOf(*file_, parameter, ChildparameterName, ChildAttribute);
}

}  // namespace XMLReadDD
