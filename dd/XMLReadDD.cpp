// The current device description file; the lookups live in ParameterLookup.cpp,
// ColumnLists.cpp and DDDump.cpp.

#include <mutex>

#include "dd/XMLReadDD.h"

namespace XMLReadDD {

namespace {
// Only the scan worker sets and uses the current file; the lock just keeps a test that
// touches it from two threads free of data races. It does not make set-then-lookup atomic.
std::mutex locationMutex;
std::optional<std::string> DDlocation;
}  // namespace

void setDDlocation(const std::string& NewDDlocation) {
  std::lock_guard lock(locationMutex);
  DDlocation = NewDDlocation;
}

std::optional<std::string> currentDDlocation() {
  std::lock_guard lock(locationMutex);
  return DDlocation;
}

}  // namespace XMLReadDD
