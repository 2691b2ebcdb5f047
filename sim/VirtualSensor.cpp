/*
 * Runs a single device by handing its calls to a VirtualBus that holds just that one. The address
 * kept at construction picks the device out for the register and access-code calls.
 */
#include "sim/VirtualSensor.h"

#include "sim/VirtualBus.h"

namespace Sim {
namespace {

BusConfig aloneOnItsLine(const Config& config) {
  BusConfig bus;
  // Assigns only the line settings of the configuration; the same object is then added as the
  // bus's one device.
  static_cast<LineConfig&>(bus) = config;
  bus.slaves.push_back(config);
  return bus;
}

}  // namespace

VirtualSensor::VirtualSensor(Config config)
    : address_(config.address), bus_(std::make_unique<VirtualBus>(aloneOnItsLine(config))) {}

// Defined here because deleting through the unique_ptr needs the complete VirtualBus type, which
// the header only declares.
VirtualSensor::~VirtualSensor() = default;

void VirtualSensor::start() {
  bus_->start();
}

void VirtualSensor::stop() {
  bus_->stop();
}

const std::string& VirtualSensor::devicePath() const {
  return bus_->devicePath();
}

std::vector<Request> VirtualSensor::requests() const {
  return bus_->requests();
}

void VirtualSensor::clearRequests() {
  bus_->clearRequests();
}

std::vector<std::uint16_t> VirtualSensor::registers(int address, int count) const {
  return bus_->registers(address_, address, count);
}

void VirtualSensor::setRegisters(int address, const std::vector<std::uint16_t>& values) {
  bus_->setRegisters(address_, address, values);
}

std::optional<long> VirtualSensor::lastAccessCode() const {
  return bus_->lastAccessCode(address_);
}

}  // namespace Sim
