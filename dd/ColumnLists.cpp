// One attribute of every element with a tag, in document order.

#include "dd/DDDocument.h"
#include "dd/XMLReadDD.h"

namespace XMLReadDD {

namespace {

TextColumn column(const char* tag, const char* attribute) {
  const detail::Document file = detail::openCurrentDD();
  TextColumn values;
  for (const pugi::xml_node& element : file->elements(tag)) {
    values.push_back(detail::attributeText(element, attribute));
  }
  return values;
}

}  // namespace

TextColumn getAllMBaddresses() {
  return column("ModbusOptions", "Address");
}
TextColumn getAllZandelname() {
  return column("ModbusOptions", "ZandelName");
}
TextColumn getAllTypes() {
  return column("DDEngineParameter", "Type");
}
TextColumn getAllLenghts() {
  return column("Properties", "Length");
}
TextColumn getAllSizes() {
  return column("Properties", "Size");
}
TextColumn getAllMax() {
  return column("Properties", "Max");
}
TextColumn getAllMin() {
  return column("Properties", "Min");
}
TextColumn getAllWriteLevel() {
  return column("Properties", "WriteLevel");
}

}  // namespace XMLReadDD
