#pragma once
// The parameters through which a sensor takes its access codes. What they hold is a secret: a
// front end never shows, stores or writes back their values.

#include <array>
#include <optional>
#include <string>

namespace ClassDefinition {

// Their identifiers: "MB_CFG_ENTERACCESSCODE" (RTA) and "Access Code" (NPX).
const std::array<std::string, 2>& accessCodeParameters();

// "MB_CFG_ENTERACCESSCODE" (RTA) and "Access Code" (NPX).
bool isAccessCodeParameter(const std::optional<std::string>& identifier);

}  // namespace ClassDefinition
