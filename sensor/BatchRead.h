#pragma once
// Reading many parameters at once: one request for each run of adjacent registers. Every value
// is the one ReadMB gives; a parameter without a plain address and count, and every parameter of
// a run the sensor does not answer, is read with ReadMB itself.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dd/XMLReadDD.h"
#include "link/Link.h"
#include "sensor/ClassDefinition.h"

namespace ClassDefinition {

enum class ReadMode {
  Batched,       // one request per run of adjacent registers (up to kMaxReadRegisters)
  PerParameter,  // ReadMB for every parameter: the requests of the record's own operations
};

// A read of several registers that stands for the reads of several parameters.
struct PlannedRun {
  long address = 0;
  long count = 0;
  std::vector<std::size_t> positions;  // positions of the identifier list it serves
};

// How the wanted positions of `identifiers` are read: the runs, and the positions left to ReadMB
// (in the order of the list). `byteOrder`: the record's byte order (a code, or the marker text).
struct ReadPlan {
  std::vector<PlannedRun> runs;
  std::vector<std::size_t> oneByOne;
};
ReadPlan planReads(const XMLReadDD::Description& dd, const XMLReadDD::TextColumn& identifiers,
                   const std::vector<bool>& wanted, const Modbus::ByteOrderValue& byteOrder);

// A parameter that could not be read even on its own: its position and identifier, how many
// positions had been read before it, and the failure (for a failure on the line, the line's).
class ParameterReadError : public std::runtime_error {
 public:
  ParameterReadError(std::size_t position, std::optional<std::string> identifier,
                     std::size_t readBefore, const std::string& cause,
                     std::optional<Modbus::LinkError> lineFailure);
  std::size_t position() const { return position_; }
  const std::optional<std::string>& identifier() const { return identifier_; }
  std::size_t readBefore() const { return readBefore_; }
  // The failure of the line that stopped the read, when the line failed.
  const std::optional<Modbus::LinkError>& lineFailure() const { return lineFailure_; }

 private:
  std::size_t position_;
  std::optional<std::string> identifier_;
  std::size_t readBefore_;
  std::optional<Modbus::LinkError> lineFailure_;
};

// Values by position of the identifier list; no value at positions that were not wanted.
using ParameterValues = std::vector<std::optional<RegisterValue>>;

// Reads the positions of `identifiers` (the record's description's list, `dd`) where `wanted`
// is true (a shorter `wanted` leaves the rest unread) on the record's link with the record's
// settings. Reports each position read to `progress` (done, total wanted); an empty function
// reports nothing. Throws ParameterReadError at the first parameter that cannot be read.
ParameterValues readParameters(Sensor& sensor, const XMLReadDD::Description& dd,
                               const XMLReadDD::TextColumn& identifiers,
                               const std::vector<bool>& wanted, ReadMode mode,
                               const ParameterProgress& progress);

}  // namespace ClassDefinition
