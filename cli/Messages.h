#pragma once
// Small helpers for the lines kvs-scan writes for a person.

#include <cctype>
#include <string>

#include "link/RegisterValue.h"

namespace Cli {

// The core's failure texts start in lower case, as they are made to follow "...: ". Standing
// alone on a line they start with a capital.
inline std::string sentence(std::string text) {
  if (!text.empty()) text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

// A value for a person: texts in quotes, so that leading and trailing blanks show.
inline std::string displayValue(const Modbus::RegisterValue& value) {
  const std::string text = Modbus::toText(value);
  return std::holds_alternative<std::string>(value) ? '"' + text + '"' : text;
}

}  // namespace Cli
