#pragma once
// What the window program asks of the operating system, one source per system
// (AppSystemPosix.cpp, AppSystemWindows.cpp).

#include <filesystem>

namespace GUI {

// The folder the running program lies in; the working directory when the system does not say.
std::filesystem::path programFolder();

// Makes --help and --version reach the terminal the program was started from. A Windows program
// with a window has no console of its own: it writes into the console of the Command Prompt it
// was started from, when there is one and its output is not redirected. Elsewhere nothing to do.
void useStartingConsole();

}  // namespace GUI
