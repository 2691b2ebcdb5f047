// Checks a serial line through libmodbus alone, the same way on Linux and on Windows, so that the
// line (a COM port under wine mapped to the virtual sensor's pseudo-terminal) can be trusted
// before the whole program runs there.
//
//   modbus-line-probe PORT read                 7 registers at 101 from slave 3, 19200 8E1
//   modbus-line-probe PORT absent COUNT MS      COUNT reads from absent slave 99, MS time-out;
//                                               mean time per attempt and of a bare wait
//   modbus-line-probe PORT open                 opens the port only (shows a failed open)
//
// Exit status: 0 done, 1 the line failed, 2 wrong arguments.
#include <modbus.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

constexpr int kBaudrate = 19200;
constexpr char kParity = 'E';
constexpr int kDataBits = 8;
constexpr int kStopBits = 1;
constexpr int kSensorSlave = 3;
constexpr int kIdentityAddress = 101;
constexpr int kIdentityRegisters = 7;
constexpr int kAbsentSlave = 99;
constexpr double kAnswerTimeoutSeconds = 1.0;

using Clock = std::chrono::steady_clock;

struct ContextDeleter {
  void operator()(modbus_t* context) const noexcept {
    modbus_close(context);
    modbus_free(context);
  }
};
using Context = std::unique_ptr<modbus_t, ContextDeleter>;

// errno, and on Windows the system's own error, which libmodbus leaves as the only trace of a
// failed CreateFile or SetCommState.
std::string lastError(int error) {
  std::string text = "errno " + std::to_string(error) + " (" + modbus_strerror(error) + ")";
#ifdef _WIN32
  const DWORD system = GetLastError();
  char message[256] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, system, 0,
                 message, sizeof message, nullptr);
  std::string systemText = message;
  while (!systemText.empty() && (systemText.back() == '\n' || systemText.back() == '\r'))
    systemText.pop_back();
  text += ", GetLastError " + std::to_string(system) + " (" + systemText + ")";
#endif
  return text;
}

void setTimeout(modbus_t* context, double seconds) {
  const auto micros = static_cast<long>(seconds * 1e6 + 0.5);
  modbus_set_response_timeout(context, static_cast<uint32_t>(micros / 1000000),
                              static_cast<uint32_t>(micros % 1000000));
  modbus_set_byte_timeout(context, static_cast<uint32_t>(micros / 1000000),
                          static_cast<uint32_t>(micros % 1000000));
}

Context openLine(const std::string& port) {
  Context context(modbus_new_rtu(port.c_str(), kBaudrate, kParity, kDataBits, kStopBits));
  if (!context) {
    std::fprintf(stderr, "cannot set up %s: %s\n", port.c_str(), lastError(errno).c_str());
    return nullptr;
  }
  modbus_set_error_recovery(context.get(), MODBUS_ERROR_RECOVERY_NONE);
  errno = 0;
#ifdef _WIN32
  SetLastError(0);
#endif
  if (modbus_connect(context.get()) == -1) {
    std::fprintf(stderr, "cannot open %s: %s\n", port.c_str(), lastError(errno).c_str());
    modbus_free(context.release());
    return nullptr;
  }
  return context;
}

int readIdentity(modbus_t* context) {
  setTimeout(context, kAnswerTimeoutSeconds);
  modbus_set_slave(context, kSensorSlave);
  modbus_flush(context);
  std::vector<uint16_t> registers(kIdentityRegisters);
  if (modbus_read_registers(context, kIdentityAddress, kIdentityRegisters, registers.data()) !=
      kIdentityRegisters) {
    std::fprintf(stderr, "read failed: %s\n", lastError(errno).c_str());
    return 1;
  }
  std::string text;
  std::printf("registers");
  for (const uint16_t value : registers) {
    std::printf(" %04x", value);
    for (const int shift : {8, 0}) {
      const auto byte = static_cast<unsigned char>(value >> shift);
      text += (byte >= 0x20 && byte < 0x7f) ? static_cast<char>(byte) : '.';
    }
  }
  std::printf("\nidentity \"%s\"\n", text.c_str());
  return 0;
}

double meanMilliseconds(Clock::duration total, long count) {
  return std::chrono::duration<double, std::milli>(total).count() / static_cast<double>(count);
}

int timeAbsentSlave(modbus_t* context, long count, long timeoutMs) {
  setTimeout(context, static_cast<double>(timeoutMs) / 1e3);
  modbus_set_slave(context, kAbsentSlave);
  uint16_t value = 0;
  long timeouts = 0;
  const auto start = Clock::now();
  for (long i = 0; i < count; ++i) {
    modbus_flush(context);
    errno = 0;
    if (modbus_read_registers(context, kIdentityAddress, 1, &value) == -1 && errno == ETIMEDOUT)
      ++timeouts;
  }
  const auto attempts = Clock::now() - start;
  // The same waits without the line, for the overhead per attempt.
  const auto bareStart = Clock::now();
  for (long i = 0; i < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
  const auto bare = Clock::now() - bareStart;

  const double attemptMs = meanMilliseconds(attempts, count);
  const double bareMs = meanMilliseconds(bare, count);
  std::printf(
      "count=%ld timeout_ms=%ld timeouts=%ld attempt_ms=%.2f bare_wait_ms=%.2f "
      "overhead_ms=%.2f\n",
      count, timeoutMs, timeouts, attemptMs, bareMs, attemptMs - bareMs);
  if (timeouts != count) {
    std::fprintf(stderr, "%ld of %ld attempts did not end in a time-out\n", count - timeouts,
                 count);
    return 1;
  }
  return 0;
}

bool parsePositive(const char* text, long& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && value > 0 && value <= 100000;
}

int usage() {
  std::fprintf(stderr,
               "usage: modbus-line-probe PORT read\n"
               "       modbus-line-probe PORT absent COUNT TIMEOUT_MS\n"
               "       modbus-line-probe PORT open\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string port = argv[1];
  const std::string action = argv[2];
  long count = 0;
  long timeoutMs = 0;
  if (action == "absent" &&
      (argc != 5 || !parsePositive(argv[3], count) || !parsePositive(argv[4], timeoutMs)))
    return usage();
  if ((action == "read" || action == "open") && argc != 3) return usage();
  if (action != "read" && action != "absent" && action != "open") return usage();

  Context context = openLine(port);
  if (!context) return 1;
  if (action == "open") {
    std::printf("opened %s\n", port.c_str());
    return 0;
  }
  if (action == "read") return readIdentity(context.get());
  return timeAbsentSlave(context.get(), count, timeoutMs);
}
