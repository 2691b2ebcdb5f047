// The exhaustive search over baud rate, parity and slave address.

#include <algorithm>
#include <stdexcept>
#include <string>

#include "common/DiagnosticOutput.h"
#include "discovery/SupportFunctions.h"
#include "link/Modbus.h"

namespace SupportFunctions {

namespace {

constexpr int kIdentityAddress = 101;
constexpr int kIdentityCount = 14;  // bytes: 7 registers
constexpr int kSearchStopBits = 1;
constexpr int kSearchByteOrder = 3;
constexpr int kAddressesPerParity = kLastAddress - kFirstAddress + 1;

// Position in the fixed list, so that a narrowed plan keeps the numbering of the full search.
// A value that the fixed list lacks (a plan built by hand) falls back to its place in the plan.
template <class List, class Same>
int fixedPosition(const List& fixed, const List& planned, std::size_t plannedIndex, Same same) {
  const auto found = std::find_if(fixed.begin(), fixed.end(), [&](const auto& entry) {
    return same(entry, planned[plannedIndex]);
  });
  return found != fixed.end() ? static_cast<int>(found - fixed.begin())
                              : static_cast<int>(plannedIndex);
}

// One attempt on the combination just configured; throws when the sensor does not answer or a
// hand-over fails.
void attempt(Sensor& sensor, const SearchPlan& plan) {
  const auto identity =
      std::get<std::string>(Modbus::Read("string", kIdentityAddress, kIdentityCount));
  sensor.Device = identity;
  Diagnostics::writeLine(identity);
  MatchDDtoDevice(sensor, plan.companionFolder);
  findDeviceSetting(sensor, list_StopBits);
}

}  // namespace

std::filesystem::path defaultCompanionFolder() {
#ifdef _WIN32
  return std::filesystem::path("C:\\Program Files (x86)\\Korvane\\KVS Quillon\\DDs");
#else
  return std::filesystem::path("/opt/korvane/kvs-quillon/DDs");
#endif
}

const std::vector<BaudStep>& defaultBaudSteps() {
  static const std::vector<BaudStep> steps{{19200, 0.04}, {115200, 0.017}, {38400, 0.025},
                                           {57600, 0.02}, {9600, 0.05},    {4800, 0.08},
                                           {2400, 0.2},   {1200, 0.3}};
  return steps;
}

const std::vector<std::string>& defaultParities() {
  static const std::vector<std::string> parities{"E", "N", "O"};
  return parities;
}

int combinationNumber(int baudPosition, int parityPosition, int address) {
  const int perBaud = static_cast<int>(defaultParities().size()) * kAddressesPerParity;
  return baudPosition * perBaud + parityPosition * kAddressesPerParity + address;
}

int SearchPlan::size() const {
  const int addresses = std::max(0, lastAddress - firstAddress + 1);
  return static_cast<int>(baudSteps.size() * parities.size()) * addresses;
}

SearchPlan SearchPlan::withTimeout(double seconds) const {
  SearchPlan plan = *this;
  for (auto& step : plan.baudSteps) step.timeoutSeconds = seconds;
  return plan;
}

SearchPlan SearchPlan::onlyBaudrates(const std::vector<int>& baudrates) const {
  const auto& fixed = defaultBaudSteps();
  for (int baudrate : baudrates) {
    if (std::none_of(fixed.begin(), fixed.end(),
                     [&](const BaudStep& step) { return step.baudrate == baudrate; }))
      throw std::invalid_argument("baud rate " + std::to_string(baudrate) +
                                  " is not one of the searched baud rates");
  }
  SearchPlan plan = *this;
  std::erase_if(plan.baudSteps, [&](const BaudStep& step) {
    return std::find(baudrates.begin(), baudrates.end(), step.baudrate) == baudrates.end();
  });
  return plan;
}

SearchPlan SearchPlan::onlyParities(const std::vector<std::string>& wanted) const {
  const auto& fixed = defaultParities();
  for (const auto& parity : wanted) {
    if (std::find(fixed.begin(), fixed.end(), parity) == fixed.end())
      throw std::invalid_argument("parity \"" + parity + "\" is not one of E, N, O");
  }
  SearchPlan plan = *this;
  std::erase_if(plan.parities, [&](const std::string& parity) {
    return std::find(wanted.begin(), wanted.end(), parity) == wanted.end();
  });
  return plan;
}

SearchPlan SearchPlan::onlyAddresses(int first, int last) const {
  if (first < kFirstAddress || last > kLastAddress || first > last)
    throw std::invalid_argument("addresses " + std::to_string(first) + " to " +
                                std::to_string(last) + " are not within 1 to 247");
  SearchPlan plan = *this;
  plan.firstAddress = first;
  plan.lastAddress = last;
  return plan;
}

void findMBSettings(Sensor& sensor) {
  findMBSettings(sensor, SearchPlan{});
}

void findMBSettings(Sensor& sensor, const SearchPlan& plan) {
  sensor.Counter.store(0);
  const auto sameBaud = [](const BaudStep& a, const BaudStep& b) {
    return a.baudrate == b.baudrate;
  };
  const auto sameParity = [](const std::string& a, const std::string& b) { return a == b; };

  for (std::size_t b = 0; b < plan.baudSteps.size(); ++b) {
    const auto& step = plan.baudSteps[b];
    const int baudPosition = fixedPosition(defaultBaudSteps(), plan.baudSteps, b, sameBaud);
    for (std::size_t p = 0; p < plan.parities.size(); ++p) {
      const auto& parity = plan.parities[p];
      const int parityPosition = fixedPosition(defaultParities(), plan.parities, p, sameParity);
      for (int address = plan.firstAddress; address <= plan.lastAddress; ++address) {
        // The window raises the flag to cancel; an attempt under way always runs to its end.
        if (sensor.StopSearch.load(std::memory_order_acquire) != 0) return;
        sensor.ConfigMB(address, step.baudrate, parity, kSearchStopBits, kSearchByteOrder,
                        step.timeoutSeconds);
        sensor.Counter.fetch_add(1);
        if (plan.onAttempt)
          plan.onAttempt(combinationNumber(baudPosition, parityPosition, address), step.baudrate,
                         parity, address);
        try {
          attempt(sensor, plan);
          return;
        } catch (...) {
          // No answer, or a hand-over failed: the next combination is the only fallback.
        }
      }
    }
  }
}

}  // namespace SupportFunctions
