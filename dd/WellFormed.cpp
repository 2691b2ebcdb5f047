// What the parser lets through although the file is not well-formed XML.
//
// The parser is lenient in two ways that matter here: it accepts a second element at the top
// level (two descriptions pasted into one file) and an attribute written twice on one element.
// Either would let the lookups answer from a file whose meaning is unclear, so both are refused
// like any other malformed file.

#include <cstring>

#include "dd/DDDocument.h"

namespace XMLReadDD::detail {

namespace {

std::string at(const pugi::xml_node& element) {
  return " at offset " + std::to_string(element.offset_debug());
}

const char* repeatedAttribute(const pugi::xml_node& element) {
  for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
    for (pugi::xml_attribute b = a.next_attribute(); b; b = b.next_attribute()) {
      if (std::strcmp(a.name(), b.name()) == 0) return a.name();
    }
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> notWellFormed(const pugi::xml_document& document) {
  const pugi::xml_node root = document.document_element();
  for (pugi::xml_node other = root.next_sibling(); other; other = other.next_sibling()) {
    if (other.type() == pugi::node_element) return "a second root element" + at(other);
  }
  std::optional<std::string> problem;
  forEachElement(root, [&](const pugi::xml_node& element) {
    if (problem) return;
    if (const char* name = repeatedAttribute(element)) {
      problem = "attribute '" + std::string(name) + "' given twice" + at(element);
    }
  });
  return problem;
}

}  // namespace XMLReadDD::detail
