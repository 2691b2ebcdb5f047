#pragma once
// A Sensor record wired to an in-process virtual sensor on a pseudo-terminal, with the sensor's
// view of the traffic and the record's output lines at hand.

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/DiagnosticOutput.h"
#include "link/Modbus.h"
#include "sensor/ClassDefinition.h"
#include "sim/VirtualSensor.h"

namespace SensorTests {

inline const std::string kFixtures = KVS_FIXTURES_DIR;
inline const std::string kOwnFixtures = KVS_SENSOR_FIXTURES_DIR;
inline const std::string kRta = kFixtures + "/Engine.RTA05_V2.03.00.xml";
inline const std::string kNpx = kFixtures + "/Engine.NPX-K4_V15.00.00.xml";
inline const std::string kLadder = kOwnFixtures + "/sensor-ladder.xml";
inline const std::string kBackup = kOwnFixtures + "/sensor-backup.xml";
inline const std::string kBadRtaSerial = kOwnFixtures + "/sensor-bad-rta-serial.xml";

inline constexpr int kSlave = 7;
// Ample for an answer on a busy machine; a test that expects no answer gives kNoAnswerTimeout.
inline constexpr double kTimeout = 0.5;
inline constexpr double kNoAnswerTimeout = 0.03;

inline Sim::Config simConfig(const std::string& ddFile) {
  Sim::Config config;
  config.address = kSlave;
  config.baudrate = 19200;
  config.parity = 'E';
  config.byteorder = 0;
  config.ddFile = ddFile;
  return config;
}

inline Sim::VirtualSensor& started(Sim::VirtualSensor& sim) {
  sim.start();
  return sim;
}

struct SimSensor {
  explicit SimSensor(const Sim::Config& config, const std::string& ddLocation = {},
                     double timeout = kTimeout)
      : sim(config),
        sensor(ddLocation.empty() ? config.ddFile.value_or("") : ddLocation,
               started(sim).devicePath(), kSlave) {
    sensor.ConfigMB(kSlave, config.baudrate, std::string(1, config.parity), 1, config.byteorder,
                    timeout);
    // The record's operations apply its settings themselves: leave the link pointing elsewhere.
    Modbus::Config("/dev/kvs-no-such-port", 1, 9600, "N", 1, 3, 0.01);
    Modbus::defaultLink().setTrace(
        [this](const Modbus::TraceEvent& event) { trace.push_back(Modbus::traceLine(event)); });
  }
  ~SimSensor() {
    Modbus::defaultLink().setTrace({});
    Modbus::disconnectInstrument();
    // A failed test (or one ended by an exception) shows the line's traffic.
    if (::testing::Test::HasFailure() || std::uncaught_exceptions() > 0) {
      std::ostringstream all;
      for (const std::string& line : trace) all << line << '\n';
      std::cerr << "The line's traffic:\n" << all.str();
    }
  }

  std::vector<Sim::Request> requests(int function) const {
    std::vector<Sim::Request> selected;
    for (const auto& request : sim.requests()) {
      if (request.function == function) selected.push_back(request);
    }
    return selected;
  }
  std::vector<Sim::Request> writesTo(int address) const {
    std::vector<Sim::Request> selected;
    for (const auto& request : requests(16)) {
      if (request.address == address) selected.push_back(request);
    }
    return selected;
  }

  Sim::VirtualSensor sim;
  ClassDefinition::Sensor sensor;
  std::vector<std::string> trace;
};

// The record's output lines while `action` runs, and the failure it ended with, if any.
struct Outcome {
  std::vector<std::string> lines;
  bool failed = false;
  std::string error;
};

template <class Action>
Outcome outcomeOf(Action&& action) {
  std::ostringstream out;
  Outcome outcome;
  {
    Diagnostics::ScopedRedirect redirect(out);
    try {
      action();
    } catch (const std::exception& error) {
      outcome.failed = true;
      outcome.error = error.what();
    }
  }
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) outcome.lines.push_back(line);
  return outcome;
}

// The lines of an action that must not fail.
template <class Action>
std::vector<std::string> linesOf(Action&& action) {
  Outcome outcome = outcomeOf(std::forward<Action>(action));
  EXPECT_FALSE(outcome.failed) << outcome.error;
  return outcome.lines;
}

// A text as the sensor holds it: two characters a register, the first in the high byte.
inline std::vector<std::uint16_t> textRegisters(std::string text, std::size_t count) {
  text.resize(count * 2, ' ');
  std::vector<std::uint16_t> registers;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    registers.push_back(static_cast<std::uint16_t>(static_cast<unsigned char>(text[i]) << 8 |
                                                   static_cast<unsigned char>(text[i + 1])));
  }
  return registers;
}

}  // namespace SensorTests
