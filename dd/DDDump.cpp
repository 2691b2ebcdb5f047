// Diagnostic dump of the current file, for a developer looking at an unknown description.
//
// Printable texts are written unchanged; control characters are written escaped (a line break as
// \n, an escape as \x1b, ...), so that every value stays on its line and nothing in a file acts
// on the terminal. Inside an attribute map a single quote is written as \' and a backslash as
// \\, so that the map reads unambiguously. An absent attribute is written as None.

#include "common/DiagnosticOutput.h"
#include "common/Text.h"
#include "dd/DDDocument.h"
#include "dd/XMLReadDD.h"

namespace XMLReadDD {

namespace {

// A text inside an attribute map: quotes and backslashes escaped first, so that the escapes of
// control characters that follow cannot be mistaken for text.
std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return Text::escapeControl(out);
}

void writeValue(const pugi::xml_node& element, const char* attribute) {
  const pugi::xml_attribute value = element.attribute(attribute);
  Diagnostics::writeLine(value ? Text::escapeControl(value.value()) : "None");
}

std::string attributeMap(const pugi::xml_node& element) {
  std::string map = "{";
  for (const pugi::xml_attribute attribute : element.attributes()) {
    if (map.size() > 1) map += ", ";
    map.append("'").append(quoted(attribute.name()));
    map.append("': '").append(quoted(attribute.value())).append("'");
  }
  map.append("}");
  return map;
}

pugi::xml_node secondChildOf(const detail::ParsedFile& file, const pugi::xml_node& root,
                             std::size_t rootChild, const char* ordinal) {
  const pugi::xml_node parent = detail::nthChildElement(root, rootChild);
  const pugi::xml_node element = parent ? detail::nthChildElement(parent, 2) : pugi::xml_node();
  if (!element) {
    detail::fail(file, std::string("the root's ") + ordinal +
                           " child element has no second child element to dump");
  }
  return element;
}

}  // namespace

void Description::getData() const {
  const detail::Document& file = file_;
  const pugi::xml_node root = file->document.document_element();

  for (const pugi::xml_node parameter : root.children("DDEngineParameter")) {
    writeValue(parameter, "Name");
  }
  for (const pugi::xml_node& options : file->elements("ModbusOptions")) {
    Diagnostics::writeLine(Text::escapeControl(options.name()) + " " + attributeMap(options));
    writeValue(options, "ZandelName");
  }
  for (const pugi::xml_node& properties : file->elements("Properties")) {
    Diagnostics::writeLine(Text::escapeControl(properties.name()) + " " + attributeMap(properties));
  }
  for (const pugi::xml_node& option : file->elements("ChooseOption")) {
    writeValue(option, "Name");
    writeValue(option, "Value");
  }

  const pugi::xml_node fifth = secondChildOf(*file, root, 2, "second");
  Diagnostics::writeLine(Text::escapeControl(fifth.name()));
  Diagnostics::writeLine(attributeMap(fifth));
  writeValue(fifth, "ZandelName");

  const pugi::xml_node sixth = secondChildOf(*file, root, 3, "third");
  Diagnostics::writeLine(Text::escapeControl(sixth.name()));
  Diagnostics::writeLine(attributeMap(sixth));
}

}  // namespace XMLReadDD
