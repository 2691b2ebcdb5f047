// Opening a description, and the current device description file with its free functions; the
// lookups themselves live in ParameterLookup.cpp, ColumnLists.cpp and DDDump.cpp.

#include <mutex>

#include "dd/DDDocument.h"
#include "dd/XMLReadDD.h"

namespace XMLReadDD {

namespace {
// Only the scan worker sets and uses the current file; the lock just keeps a test that
// touches it from two threads free of data races. It does not make set-then-lookup atomic.
std::mutex locationMutex;
// Stays empty until the first setDDlocation; a path set to empty text still counts as set and goes
// on to open.
std::optional<std::string> DDlocation;
// Copies the path under the lock, then opens the file with the lock released, so a slow read does
// not hold up setDDlocation.
Description currentDescription() {
  const std::optional<std::string> location = currentDDlocation();
  // The next line dereferences the optional, so this call must leave by an exception.
  if (!location) detail::fail("no device description file set");
  return Description::open(*location);
}

}  // namespace

// Copies of a Description share this one parsed document through the pointer; it is const, so no
// copy can change what another sees.
Description::Description(std::shared_ptr<const detail::ParsedFile> file) : file_(std::move(file)) {}

Description Description::open(const std::string& path) {
  return Description(detail::loadDocument(path));
}

// The detail:: prefix is needed: inside the class a plain parse would name this function and call
// itself without end.
Description Description::parse(std::string name, std::string bytes) {
  return Description(detail::parse(name, std::move(bytes)));
}

// The reference points into the shared document, so it holds only while some Description of that
// document lives. Do not keep it from a temporary.
const std::string& Description::path() const {
  return file_->path;
}

// Only stores the text. The file is not touched here, so a wrong path shows up at the next lookup.
void setDDlocation(const std::string& NewDDlocation) {
  std::lock_guard lock(locationMutex);
  DDlocation = NewDDlocation;
}

// Returns a copy made under the lock, so a later setDDlocation cannot change the text a caller
// already holds.
std::optional<std::string> currentDDlocation() {
  std::lock_guard lock(locationMutex);
  return DDlocation;
}

OptionalText getParameterAttributeZandel(const std::string& DDZandelName,
                                         const char* ChildparameterName,
                                         const std::string& ChildAttribute) {
  return currentDescription().getParameterAttributeZandel(DDZandelName, ChildparameterName,
                                                          ChildAttribute);
}

OptionalText getParameterAttribute(const std::string& DDParameterName,
                                   const char* ChildparameterName,
                                   const std::string& ChildAttribute) {
  return currentDescription().getParameterAttribute(DDParameterName, ChildparameterName,
                                                    ChildAttribute);
}

std::optional<TextColumn> getChooseOptionsZandel(const std::string& DDZandelName,
                                                 const std::string& ChildparameterName,
                                                 const std::string& ChildAttribute) {
  return currentDescription().getChooseOptionsZandel(DDZandelName, ChildparameterName,
                                                     ChildAttribute);
}

std::optional<TextColumn> getChooseOptions(const std::string& DDParameterName,
                                           const std::string& ChildparameterName,
                                           const std::string& ChildAttribute) {
  return currentDescription().getChooseOptions(DDParameterName, ChildparameterName, ChildAttribute);
}

// Each column call opens the current file again. Two columns match row by row only if the file
// stayed the same in between; take them from one Description when rows must line up.
TextColumn getAllMBaddresses() {
  return currentDescription().getAllMBaddresses();
}
TextColumn getAllZandelname() {
  return currentDescription().getAllZandelname();
}
TextColumn getAllTypes() {
  return currentDescription().getAllTypes();
}
TextColumn getAllLenghts() {
  return currentDescription().getAllLenghts();
}
TextColumn getAllSizes() {
  return currentDescription().getAllSizes();
}
TextColumn getAllMax() {
  return currentDescription().getAllMax();
}
TextColumn getAllMin() {
  return currentDescription().getAllMin();
}
TextColumn getAllWriteLevel() {
  return currentDescription().getAllWriteLevel();
}

void getData() {
  currentDescription().getData();
}

}  // namespace XMLReadDD
