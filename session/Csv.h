#pragma once
// CSV (RFC 4180) for the files a person opens in a spreadsheet.

#include <string>
#include <string_view>

namespace Work {

// One CSV field, quoted where needed. A field that begins with "=", "+", "-", "@", a tab or a
// carriage return gets a leading apostrophe, so that a spreadsheet shows it as text instead of
// running it as a formula; in a `numeric` column a number stays as it is.
std::string csvField(std::string_view text, bool numeric = false);

}  // namespace Work
