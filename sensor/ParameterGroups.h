#pragma once
// The groups the catalogues of both families put their parameters in, for lists a person reads.
//
// RTA identifiers name their group: "MB_<group>_<name>" ("MB_PROC_DENSITY" is in "PROC").
// NPX identifiers are plain names; their catalogue lists the device's head parameters, then the
// twenty mixtures ("Mix3 A0"), the twelve gases ("Gas4 Name"), then the measured values and the
// status flags.

#include <string>

namespace ClassDefinition {

// The group of `identifier`: the RTA group ("INFO", "CFG", "PROC", ...); for NPX "Device",
// "Mix N", "Gas N", "Process" or "Status"; "Other" for an identifier no catalogue groups.
std::string parameterGroup(const std::string& identifier);

}  // namespace ClassDefinition
