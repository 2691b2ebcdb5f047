#!/usr/bin/env python3
"""Writes dd/ZandelNames.h and dd/ZandelNamesCatalogue.cpp from dd/zandel_catalogue.py.

Run: python3 dd/generate_zandelnames.py   (the output is committed; run clang-format after)
"""

import os
import sys

sys.dont_write_bytecode = True  # keep the source folder clean

import zandel_catalogue as cat

HERE = os.path.dirname(os.path.abspath(__file__))
BANNER = "// Written by dd/generate_zandelnames.py from dd/zandel_catalogue.py; do not edit by hand.\n"

HEADER_TOP = BANNER + """#pragma once
// Catalogues of the known parameter identifiers of both sensor families, so that code names a
// parameter through a member (PreDefZandelNameRTA.SERIALNUMBER) instead of a literal.

#include <string>
#include <string_view>
#include <vector>

namespace ZandelNames {

"""

HEADER_BOTTOM = """
// The shared instances; nothing changes them.
inline const RTAZandelNames PreDefZandelNameRTA{};
inline const NPXZandelNames PreDefZandelNameNPX{};

// A catalogue member and its identifier, in declaration order.
struct CatalogueEntry {
  std::string_view member;
  std::string_view identifier;
};
const std::vector<CatalogueEntry>& rtaCatalogue();  // 128 entries
const std::vector<CatalogueEntry>& npxCatalogue();  // 500 entries
// The identifiers alone, in declaration order.
std::vector<std::string> allRTA();
std::vector<std::string> allNPX();

// Developer tools: write the text of a catalogue for the identifiers of the device description
// `DD` (which stays the current file) to the diagnostic output. Both fail at a ModbusOptions
// without ZandelName, the RTA tool also at an identifier of fewer than three "_" pieces.
void PreDefZandelnameCodeGeneratorRTA(const std::string& DD);
void PreDefZandelnameCodeGeneratorNPX(const std::string& DD);

}  // namespace ZandelNames
"""


def cpp_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def struct(name, members):
    lines = [f"struct {name} {{"]
    lines += [f"  const std::string {m}{{{cpp_string(i)}}};" for m, i in members]
    return "\n".join(lines) + "\n};\n"


def table(function, instance, members):
    lines = [f"const std::vector<CatalogueEntry>& {function}() {{",
             "  static const std::vector<CatalogueEntry> entries{"]
    lines += [f"      {{{cpp_string(m)}, {instance}.{m}}}," for m, _ in members]
    lines += ["  };", "  return entries;", "}"]
    return "\n".join(lines) + "\n"


def main():
    rta = [(cat.rta_member(i), i) for i in cat.RTA]
    npx = [(cat.npx_member(i), i) for i in cat.NPX]
    with open(os.path.join(HERE, "ZandelNames.h"), "w", newline="\n") as f:
        f.write(HEADER_TOP)
        f.write("// Register-named family (RTA05), 128 identifiers.\n")
        f.write(struct("RTAZandelNames", rta))
        f.write("\n// Plain-named family (NPX-K4), 500 identifiers.\n")
        f.write(struct("NPXZandelNames", npx))
        f.write(HEADER_BOTTOM)
    with open(os.path.join(HERE, "ZandelNamesCatalogue.cpp"), "w", newline="\n") as f:
        f.write(BANNER + '#include "dd/ZandelNames.h"\n\nnamespace ZandelNames {\n\n')
        f.write(table("rtaCatalogue", "PreDefZandelNameRTA", rta))
        f.write("\n")
        f.write(table("npxCatalogue", "PreDefZandelNameNPX", npx))
        f.write("\n}  // namespace ZandelNames\n")


if __name__ == "__main__":
    main()
