/*
 * Runs a virtual sensor on a pty and points the Modbus link, which the free functions share, at
 * it. startSensor keeps the settings, starts the sensor and only then configures the link;
 * TearDown disconnects the link before the sensor under it goes away.
 */
#include "SensorOnPty.h"

#include <filesystem>
#include <functional>

namespace LinkTest {

Sim::Config sensorConfig(int address, int baudrate, char parity) {
  Sim::Config config;
  config.address = address;
  config.baudrate = baudrate;
  config.parity = parity;
  return config;
}

void configureFor(const Sim::VirtualSensor& sensor, const Sim::Config& config,
                  Modbus::ByteOrderValue byteorder) {
  Modbus::Config(sensor.devicePath(), config.address, config.baudrate,
                 std::string(1, config.parity), 1, byteorder, kTimeout);
}

int openDescriptorsOn(const std::string& path) {
  namespace fs = std::filesystem;
  int count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    std::error_code readError;
    const auto target = fs::read_symlink(entry.path(), readError);
    // /proc gives the resolved device, so a symlink to the pty passed as `path` counts 0.
    if (!readError && target == path) ++count;
  }
  return count;
}

Modbus::LinkError::Kind failureKind(const std::function<void()>& action) {
  try {
    action();
  } catch (const Modbus::LinkError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "expected a LinkError";
  // Reached only after the failure above is recorded; the value just satisfies the return type.
  return Modbus::LinkError::Kind::BadAnswer;
}

void SensorTest::startSensor(Sim::Config config) {
  config_ = std::move(config);
  sensor_ = std::make_unique<Sim::VirtualSensor>(config_);
  sensor_->start();
  configureFor(*sensor_, config_);
}

void SensorTest::TearDown() {
  Modbus::disconnectInstrument();
  sensor_.reset();
}

}  // namespace LinkTest
