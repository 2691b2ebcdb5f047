// One attribute of every element with a tag, in document order.

#include "dd/DDDocument.h"
#include "dd/XMLReadDD.h"

namespace XMLReadDD {

namespace {

// Gathers one attribute from the elements with a given tag, through the tag index built when the
// file was parsed. An element without the attribute still adds an empty entry, so positions match
// the elements. A tag that does not occur gives an empty list, not a failure.
TextColumn column(const detail::ParsedFile& file, const char* tag, const char* attribute) {
  TextColumn values;
  for (const pugi::xml_node& element : file.elements(tag)) {
    values.push_back(detail::attributeText(element, attribute));
  }
  return values;
}

}  // namespace

TextColumn Description::getAllMBaddresses() const {
  return column(*file_, "ModbusOptions", "Address");
}
TextColumn Description::getAllZandelname() const {
  return column(*file_, "ModbusOptions", "ZandelName");
}
TextColumn Description::getAllTypes() const {
  return column(*file_, "DDEngineParameter", "Type");
}
// This and the getters below all read Properties, so entry i of each list comes from the same
// element.
TextColumn Description::getAllLenghts() const {
  return column(*file_, "Properties", "Length");
}
TextColumn Description::getAllSizes() const {
  return column(*file_, "Properties", "Size");
}
TextColumn Description::getAllMax() const {
  return column(*file_, "Properties", "Max");
}
TextColumn Description::getAllMin() const {
  return column(*file_, "Properties", "Min");
}
TextColumn Description::getAllWriteLevel() const {
  return column(*file_, "Properties", "WriteLevel");
}

}  // namespace XMLReadDD
