#pragma once
// The program's version: the project version, and the commit it was built from where the build
// could tell (a build from a git checkout; a build from a source archive knows only the version).

#include <string>

namespace Version {

// The project version, e.g. "0.1.0".
std::string number();
// The commit, e.g. "9104fa7" or "9104fa7-dirty"; empty when the build could not tell.
std::string commit();
// The line that --version prints: "kvs-scan 0.1.0 (git 9104fa7)", or "kvs-scan 0.1.0" without
// a known commit.
std::string line(const std::string& program);

}  // namespace Version
