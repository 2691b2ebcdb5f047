// How much of one core the main window uses while nobody touches it.
//
// Starts kvs-scanner on Qt's offscreen platform, lets it settle, then reads its CPU time over a
// span of idle passes (30 s by default) and reports the share of one core. Two readings of the
// same span:
// - `stat`: user + system time from /proc/PID/stat, in clock ticks (10 ms each on most systems,
//   so over 30 s one tick is 0.03 % of a core);
// - `schedstat`: run time from /proc/PID/task/*/schedstat, in nanoseconds, summed over the
//   program's threads.
// Beside them the program's wake-ups a second (context switches of all its threads), which show
// how often the event loop comes round.
//
// A bare sleeper runs over the same span and is read the same way: a process that does nothing
// but wait 100 ms (the window's read time-out) again and again. Its share is the floor that ten
// wake-ups a second cost on this machine, so the window's own work is what lies above it; on a
// virtual machine a wake-up alone can cost tens of microseconds.
//
// Usage: bench_window_idle [--seconds N] [--settle N] [PATH-TO-kvs-scanner]

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kGoalPercent = 0.2;
constexpr int kReadTimeoutMs = 100;

struct Options {
  double seconds = 30.0;
  double settle = 3.0;
  std::string program = KVS_SCANNER_PATH;
};

struct Sample {
  Clock::time_point when;
  long long ticks = 0;           // utime + stime of the process, in clock ticks
  long long runNanoseconds = 0;  // summed over the threads present
  long long switches = 0;        // voluntary and involuntary, summed over the threads present
  int threads = 0;
};

std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fields 14 and 15 of /proc/PID/stat; the command name (field 2) may hold blanks, so the
// counting starts after its closing parenthesis.
std::optional<long long> statTicks(pid_t pid) {
  const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  long long utime = 0;
  long long stime = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) utime = std::stoll(field);
    if (number == 15) stime = std::stoll(field);
  }
  if (!fields) return std::nullopt;
  return utime + stime;
}

long long statusField(const std::string& status, const std::string& name) {
  const auto at = status.find(name + ":");
  if (at == std::string::npos) return 0;
  return std::atoll(status.c_str() + at + name.size() + 1);
}

std::optional<Sample> sample(pid_t pid) {
  Sample taken;
  taken.when = Clock::now();
  const auto ticks = statTicks(pid);
  if (!ticks) return std::nullopt;
  taken.ticks = *ticks;
  std::error_code error;
  for (const auto& task :
       fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", error)) {
    std::istringstream schedstat(readAll(task.path() / "schedstat"));
    long long run = 0;
    if (schedstat >> run) taken.runNanoseconds += run;
    const std::string status = readAll(task.path() / "status");
    taken.switches += statusField(status, "voluntary_ctxt_switches") +
                      statusField(status, "nonvoluntary_ctxt_switches");
    ++taken.threads;
  }
  if (error) return std::nullopt;
  return taken;
}

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if ((argument == "--seconds" || argument == "--settle") && i + 1 < argc) {
      char* end = nullptr;
      const double value = std::strtod(argv[++i], &end);
      if (*end != '\0' || !(value > 0.0) || value > 3600.0) return std::nullopt;
      (argument == "--seconds" ? options.seconds : options.settle) = value;
    } else if (!argument.empty() && argument[0] != '-') {
      options.program = argument;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

bool alive(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

// The floor: a child that only sleeps in the window's rhythm.
pid_t startSleeper() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    for (;;) ::poll(nullptr, 0, kReadTimeoutMs);
  }
  return pid;
}

struct Share {
  double wall = 0.0;
  double statSeconds = 0.0;
  double runSeconds = 0.0;
  double wakeups = 0.0;
};

Share share(const Sample& before, const Sample& after) {
  Share result;
  result.wall = std::chrono::duration<double>(after.when - before.when).count();
  const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  result.statSeconds = static_cast<double>(after.ticks - before.ticks) * tick;
  result.runSeconds = static_cast<double>(after.runNanoseconds - before.runNanoseconds) / 1e9;
  result.wakeups = static_cast<double>(after.switches - before.switches) / result.wall;
  return result;
}

void print(const Share& measured) {
  std::printf("  %-10s %8.3f s CPU  %6.3f %% of one core\n", "stat", measured.statSeconds,
              100.0 * measured.statSeconds / measured.wall);
  std::printf("  %-10s %8.3f s CPU  %6.3f %% of one core\n", "schedstat", measured.runSeconds,
              100.0 * measured.runSeconds / measured.wall);
  std::printf("  wake-ups   %8.1f a second\n", measured.wakeups);
}

void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: bench_window_idle [--seconds N] [--settle N] [PATH-TO-kvs-scanner]\n");
    return 2;
  }
  if (!fs::is_regular_file(options->program)) {
    std::fprintf(stderr, "bench_window_idle: no program at %s (build kvs-scanner first)\n",
                 options->program.c_str());
    return 1;
  }

  const pid_t sleeper = startSleeper();
  if (sleeper == -1) {
    std::perror("bench_window_idle: fork");
    return 1;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = options->program;
  char* childArgv[] = {program.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, childArgv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    stop(sleeper);
    std::fprintf(stderr, "bench_window_idle: cannot start %s\n", options->program.c_str());
    return 1;
  }

  std::this_thread::sleep_for(std::chrono::duration<double>(options->settle));
  const auto before = alive(pid) ? sample(pid) : std::nullopt;
  const auto sleeperBefore = sample(sleeper);
  if (!before || !sleeperBefore) {
    stop(pid);
    stop(sleeper);
    std::fprintf(stderr, "bench_window_idle: %s ended during start-up\n", options->program.c_str());
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(options->seconds));
  const auto after = alive(pid) ? sample(pid) : std::nullopt;
  const auto sleeperAfter = sample(sleeper);
  stop(pid);
  stop(sleeper);
  if (!after || !sleeperAfter) {
    std::fprintf(stderr, "bench_window_idle: %s ended while idle\n", options->program.c_str());
    return 1;
  }

  const Share window = share(*before, *after);
  std::printf("idle window (offscreen), %.1f s after %.1f s of start-up, %d thread(s)\n",
              window.wall, options->settle, after->threads);
  print(window);
  std::printf("bare sleeper (waits of %d ms), same span: what the wake-ups alone cost\n",
              kReadTimeoutMs);
  print(share(*sleeperBefore, *sleeperAfter));
  std::printf("goal: the window under %.1f %% of one core\n", kGoalPercent);
  return 0;
}
