// Runs in a program of its own: the current file, once set, stays set for the process.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dd/XMLReadDD.h"
#include "dd/ZandelNames.h"
#include "tests/dd/DDTestSupport.h"

using namespace XMLReadDD;

namespace {

// Checks that the lookups, the column lists and the dump refuse to work before a file has been
// selected. The calls run one after another from a table; each must print nothing, throw a DDError
// with the expected message and leave the current file unset. The opening assertion guards the
// precondition, since a file selected earlier in the process would make the remaining checks
// meaningless.
TEST(NoCurrentFile, EveryLookupAndTheDumpFail) {
  ASSERT_EQ(currentDDlocation(), std::nullopt);
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"by identifier", [] { getParameterAttributeZandel("Float0", nullptr, "Type"); }},
      {"by name", [] { getParameterAttribute("float0", nullptr, "Type"); }},
      {"choose by identifier", [] { getChooseOptionsZandel("Unit", "ChooseOptions", "Name"); }},
      {"choose by name", [] { getChooseOptions("unit", "ChooseOptions", "Name"); }},
      {"addresses", [] { getAllMBaddresses(); }},
      {"identifiers", [] { getAllZandelname(); }},
      {"types", [] { getAllTypes(); }},
      {"lengths", [] { getAllLenghts(); }},
      {"sizes", [] { getAllSizes(); }},
      {"max", [] { getAllMax(); }},
      {"min", [] { getAllMin(); }},
      {"write levels", [] { getAllWriteLevel(); }},
      {"dump", [] { getData(); }},
  };
  for (const auto& [what, call] : calls) {
    std::exception_ptr failure;
    const auto lines = ddtest::capturedLines(call, &failure);
    EXPECT_TRUE(lines.empty()) << what;
    // Must stop the test here, because rethrowing a null exception_ptr is undefined behaviour.
    ASSERT_TRUE(failure) << what;
    try {
      std::rethrow_exception(failure);
    } catch (const DDError& error) {
      EXPECT_NE(std::string(error.what()).find("no device description file set"), std::string::npos)
          << what << ": " << error.what();
    } catch (...) {
      // Turns a foreign exception into a failure that names the call, so the remaining calls are
      // still tested.
      ADD_FAILURE() << what << ": not a DDError";
    }
  }
  EXPECT_EQ(currentDDlocation(), std::nullopt);
}

}  // namespace
