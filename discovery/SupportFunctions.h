#pragma once
// Settings discovery: the exhaustive search over link settings, the matching of a device
// description to the answering sensor, byte order and framing detection; plus the access-code
// provider of the access levels.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "link/RegisterValue.h"
#include "sensor/ClassDefinition.h"

namespace SupportFunctions {

using ClassDefinition::Sensor;
using Modbus::ByteOrderValue;
using Modbus::RegisterValue;

// ---- settings search -----------------------------------------------------------------------

// Windows: the companion program's folder "C:\Program Files (x86)\Korvane\KVS Quillon\DDs";
// elsewhere "/opt/korvane/kvs-quillon/DDs". The working directory is searched after it.
std::filesystem::path defaultCompanionFolder();


struct BaudStep {
  int baudrate;
  double timeoutSeconds;  // response time-out used with this baud rate
};

// The fixed lists, in the order they are tried: 8 baud rates x 3 parities x 247 addresses.
const std::vector<BaudStep>& defaultBaudSteps();
const std::vector<std::string>& defaultParities();  // "E", "N", "O"
inline constexpr int kFirstAddress = 1;
inline constexpr int kLastAddress = 247;
inline constexpr int kCombinations = 5928;
inline const std::vector<int> list_StopBits{1, 2};

// Number of a combination in the full search: b * 741 + p * 247 + a, with baud-rate position b
// and parity position p counted from 0 in the fixed lists (1 ... 5928).
int combinationNumber(int baudPosition, int parityPosition, int address);

// What one search tries. The default is the full search; front ends and tests narrow the lists
// or replace the time-outs. The order stays the fixed lists' order.
struct SearchPlan {
  std::vector<BaudStep> baudSteps = defaultBaudSteps();
  std::vector<std::string> parities = defaultParities();
  int firstAddress = kFirstAddress;
  int lastAddress = kLastAddress;
  // Called before each attempt with the combination's number in the full search (1 ... 5928)
  // and its settings; for progress displays. Runs on the search's thread.
  std::function<void(int number, int baudrate, const std::string& parity, int address)> onAttempt;
  // Folder searched first for device descriptions (see MatchDDtoDevice).
  std::filesystem::path companionFolder = defaultCompanionFolder();

  // Total combinations of this plan.
  int size() const;
  // The same plan with one time-out for every baud rate.
  SearchPlan withTimeout(double seconds) const;
  // Narrowed to the given baud rates / parities (kept in the fixed order); throws
  // std::invalid_argument for a value that is not in the fixed lists.
  SearchPlan onlyBaudrates(const std::vector<int>& baudrates) const;
  SearchPlan onlyParities(const std::vector<std::string>& parities) const;
  SearchPlan onlyAddresses(int first, int last) const;
};

// The full search with the fixed lists and time-outs.
void findMBSettings(Sensor& sensor);
void findMBSettings(Sensor& sensor, const SearchPlan& plan);

// ---- device-description matching -----------------------------------------------------------

// The family from an identity text: "NPX-K4", "RTA05" or "Not identified".
std::string familyOf(const std::string& identity);

void MatchDDtoDevice(Sensor& sensor,
                     const std::filesystem::path& companionFolder = defaultCompanionFolder());

// ---- byte order and framing detection ------------------------------------------------------

void findDeviceSetting(Sensor& sensor, const std::vector<int>& list_StopBits);

// Throws std::invalid_argument where the correction cannot apply (a floating-point number or a
// list with byte order 1 or 2).
RegisterValue UseByteOrderOnData(const RegisterValue& Data, const ByteOrderValue& ByteOrder);
std::int64_t swapBytes(std::int64_t value);
double SmartRounding(double ExampleNumber, double Number);

// ---- access levels -------------------------------------------------------------------------

// The access code of the level named "Service" or "Maintenace", from the settings (file or
// environment). Throws std::runtime_error naming the setting to fill in when none is configured.
// The sensor argument is not used.
long getAccessCode(const Sensor& sensor, const std::string& AccessLevel);

}  // namespace SupportFunctions
