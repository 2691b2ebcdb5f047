// Fuzz target: the devices of a virtual line (request framing, the bus's routing, answers, faults,
// echo and the line-true schedule) fed arbitrary bytes, as a scanner or a noisy line could send
// them. No pty: the same code the pty server runs, on bytes.
//
// Input: byte 0 chooses the scanner's line settings; then, repeatedly, a control byte and a run
// of bytes: the low 6 bits plus one give the run's length, bit 6 asks for a pause on the line
// before the run, bit 7 feeds everything left at once.
//
// Checked on every run: the line holds less than one longest request between runs, every byte
// sent back has its time and the times never go backwards, and nothing is sent back beyond the
// echo and one answer of at most 256 bytes per device and request.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "sim/Responder.h"

namespace {

constexpr std::size_t kLongestAnswer = 256;

// A small description with the parameters the sensor treats specially.
constexpr const char* kDescription = R"(<?xml version="1.0" encoding="utf-8"?>
<DDEngine>
  <DDEngineParameter Name="float0" Type="float">
    <Properties Min="1.5" Max="2.5"/>
    <ModbusOptions Address="2202" ZandelName="MB_NATT_FLOAT0"/>
  </DDEngineParameter>
  <DDEngineParameter Name="code" Type="uint32">
    <Properties Min="0" Max="99999999"/>
    <ModbusOptions Address="1279" ZandelName="MB_CFG_ENTERACCESSCODE"/>
  </DDEngineParameter>
  <DDEngineParameter Name="parity" Type="uint16">
    <Properties Min="0" Max="4"/>
    <ModbusOptions Address="1300" ZandelName="MB_CFG_PARITY"/>
  </DDEngineParameter>
  <DDEngineParameter Name="serial" Type="string">
    <Properties Length="16"/>
    <ModbusOptions Address="1400" ZandelName="MB_INFO_SERIALNUMBER"/>
  </DDEngineParameter>
  <DDEngineParameter Name="raw" Type="rawdata">
    <Properties Size="300"/>
    <ModbusOptions Address="1500" ZandelName="MB_RAW"/>
  </DDEngineParameter>
</DDEngine>
)";

// Written once per process, removed at its end.
const std::string& descriptionFile() {
  static const std::string file = [] {
    const auto path = std::filesystem::temp_directory_path() /
                      ("kvs-request-fuzz-" + std::to_string(::getpid()) + ".xml");
    std::ofstream(path) << kDescription;
    return path.string();
  }();
  static const bool removed = std::atexit([] { ::unlink(descriptionFile().c_str()); }) == 0;
  (void)removed;
  return file;
}

Sim::BusConfig line() {
  Sim::BusConfig bus;
  bus.baudrate = 19200;
  bus.parity = 'E';
  bus.lineTiming = true;
  bus.echo = true;
  const auto add = [&bus](int address, auto&& set) {
    Sim::SlaveConfig slave;
    slave.address = address;
    set(slave);
    bus.slaves.push_back(slave);
  };
  add(1, [](Sim::SlaveConfig& s) {
    s.ddFile = descriptionFile();
    s.byteorder = 1;
    s.stopbits = 2;
    s.ignoreWritesTo = {"MB_CFG_PARITY"};
  });
  add(2, [](Sim::SlaveConfig& s) { s.fault = Sim::Fault::Garbage; });
  add(3, [](Sim::SlaveConfig& s) { s.fault = Sim::Fault::OtherAddress; });
  add(4, [](Sim::SlaveConfig& s) { s.fault = Sim::Fault::BadChecksum; });
  add(5, [](Sim::SlaveConfig& s) { s.kind = Sim::DeviceKind::ForeignException; });
  add(6, [](Sim::SlaveConfig& s) { s.kind = Sim::DeviceKind::ForeignIdentity; });
  add(7, [](Sim::SlaveConfig& s) { s.vanishAfter = 2; });
  add(247, [](Sim::SlaveConfig& s) {
    s.fault = Sim::Fault::ExceptionAnswer;
    s.exceptionCode = 4;
  });
  return bus;
}

void check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const Sim::BusConfig bus = line();
  // Every input starts from the same fresh line; the description is read once.
  static const Sim::Responder fresh(bus);
  Sim::Responder responder = fresh;
  constexpr int kBaudrates[] = {19200, 9600, 0, 115200};
  constexpr char kParities[] = {'E', 'N', 'O', 'E'};
  const Sim::LineState state{kBaudrates[data[0] & 3], kParities[(data[0] >> 2) & 3],
                             (data[0] & 16) != 0 ? 2 : 1};
  const std::size_t devices = bus.slaves.size();

  std::size_t at = 1;
  while (at < size) {
    const std::uint8_t control = data[at++];
    if ((control & 0x40) != 0) responder.silence();
    const std::size_t run =
        (control & 0x80) != 0 ? size - at : std::min<std::size_t>((control & 0x3F) + 1U, size - at);
    const std::size_t before = responder.requests().size();
    const Sim::Reply reply = responder.receive(data + at, run, state);
    at += run;

    check(responder.pendingBytes() < Sim::kMaxRequestBytes);
    check(reply.due.size() == reply.bytes.size());
    check(std::is_sorted(reply.due.begin(), reply.due.end()));
    check(reply.due.empty() || reply.due.front().count() >= 0);
    if (responder.requests().size() < Sim::kRecordedRequests) {
      const std::size_t requests = responder.requests().size() - before;
      check(reply.bytes.size() <= run + requests * devices * kLongestAnswer);
    }
    check(std::equal(data + at - run, data + at, reply.bytes.begin()));
  }
  return 0;
}
