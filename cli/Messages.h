#pragma once
// Small helpers for the lines kvs-scan writes for a person, and for its JSON.

#include <cctype>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/Text.h"
#include "link/RegisterValue.h"
#include "session/JsonConvert.h"

namespace Cli {

// The core's failure texts start in lower case, as they are made to follow "...: ". Standing
// alone on a line they start with a capital.
inline std::string sentence(std::string text) {
  if (!text.empty()) text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

using Work::kNoIdentifier;

// A value for a person: texts in quotes, so that leading and trailing blanks show; control
// characters and bytes that are not UTF-8 escaped.
inline std::string displayValue(const Modbus::RegisterValue& value) {
  const std::string text = Text::escapeControl(Modbus::toText(value));
  return std::holds_alternative<std::string>(value) ? '"' + text + '"' : text;
}

using Work::jsonText;

// JSON for output; a text that is not UTF-8 and slipped through is replaced, never fatal.
template <class Json>
std::string dumpJson(const Json& json) {
  return json.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace Cli
