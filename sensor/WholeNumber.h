#pragma once
// Register addresses and counts from device description texts.

#include <optional>
#include <string_view>

namespace ClassDefinition {

// An optional sign and decimal digits, with optional blanks (spaces, tabs) around them; nothing
// else. Empty optional for any other text and for a number beyond the range of long.
std::optional<long> parseWholeNumber(std::string_view text);

}  // namespace ClassDefinition
