#pragma once
// Runs a program of this project as a benchmark runs it: its output thrown away, its wall time
// measured from the fork to its end.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace Bench {

// The wall time in seconds, or a negative number when it did not end with `expectedExit`.
inline double timedRun(const std::string& program, const std::vector<std::string>& arguments,
                       int expectedExit = 0) {
  using Clock = std::chrono::steady_clock;
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);  // the child must not write our buffered lines a second time
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == expectedExit ? seconds : -seconds;
}

}  // namespace Bench
