// On Windows the converter's driver keeps its latency timer in the device's parameters
// (LatencyTimer); only the device manager's port settings, or an administrator, can change it,
// and the driver reads it when the port is opened. So it is reported, never changed here.

#include "link/ConverterLatency.h"
#include "link/Ports.h"

namespace Modbus {

std::optional<int> converterLatencyMs(const std::string& port) {
  const std::string shown = portDisplayName(port);
  for (const PortInfo& info : listPorts()) {
    if (info.name == shown) return info.latencyTimerMs;
  }
  return std::nullopt;
}

std::optional<int> converterLatencyInUse(const std::string& port) {
  return converterLatencyMs(port);
}

std::string lowerLatencyAdvice(const std::string& port) {
  return "lower it in the device manager: " + portDisplayName(port) +
         ", Properties, Port Settings, Advanced, Latency Timer (msec): 1; then unplug and "
         "replug the converter";
}

void LowLatency::request(int, const std::string&) noexcept {}

void LowLatency::restore() noexcept {}

void giveBackLowLatency() noexcept {}

void giveBackLowLatencyOnSignals() noexcept {}

}  // namespace Modbus
