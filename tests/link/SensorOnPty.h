#pragma once
// A virtual sensor on a pty with the link's settings pointing at it.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "link/Modbus.h"
#include "sim/VirtualSensor.h"

namespace LinkTest {

// Ample for an answer on a busy machine; where no answer is expected, kNoAnswerTimeout keeps the
// suite fast.
inline constexpr double kTimeout = 0.5;
inline constexpr double kNoAnswerTimeout = 0.05;

Sim::Config sensorConfig(int address = 7, int baudrate = 19200, char parity = 'E');

// Points the link at `sensor` with its own settings and byte order `byteorder`.
void configureFor(const Sim::VirtualSensor& sensor, const Sim::Config& config,
                  Modbus::ByteOrderValue byteorder = 0);

// Number of this process's file descriptors open on `path`.
int openDescriptorsOn(const std::string& path);

Modbus::LinkError::Kind failureKind(const std::function<void()>& action);

class SensorTest : public ::testing::Test {
 protected:
  void startSensor(Sim::Config config);
  void TearDown() override;

  Sim::Config config_;
  std::unique_ptr<Sim::VirtualSensor> sensor_;
};

}  // namespace LinkTest
