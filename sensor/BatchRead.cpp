/*
 * Fetches neighbouring parameters with one request and cuts the answer apart again. plan() looks
 * up where each wanted parameter lies, sorts these slots by address and joins them into runs;
 * whatever has no slot goes to the one-by-one list. readParameters then requests the runs, decodes
 * each slot from its share of the registers, and passes the parameters of a failed run, and
 * finally the one-by-one list, to readOne. A failure in readOne ends the whole read with a
 * ParameterReadError. The Tally carries the progress count through all of these paths.
 */
#include "sensor/BatchRead.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <numeric>
#include <utility>

#include "link/WordOrder.h"
#include "sensor/ParameterAccess.h"
#include "sensor/ParameterRecipe.h"
#include "sensor/SensorValue.h"

namespace ClassDefinition {
namespace {

using XMLReadDD::Description;

// One parameter read as part of a run: where its registers lie and how they are decoded.
struct Slot {
  // Set by plan(); slotOf does not know the position and leaves it 0.
  std::size_t position = 0;
  std::string type;
  long address = 0;
  long count = 0;
};

// Where ReadMB's first attempt that makes a request finds the parameter's registers; no value
// where ReadMB itself must decide (lookup by name, no usable address or count, no byte order).
std::optional<Slot> slotOf(const Description& dd, const std::string& identifier,
                           std::optional<int> byteOrder) {
  ParameterRecipe recipe;
  try {
    recipe = recipeOf(dd, identifier);
  } catch (const std::exception&) {
    // No error is raised while planning: the parameter goes to the one-by-one list, where a
    // failing read is reported with its position.
    return std::nullopt;
  }
  const auto address = wholeNumber(recipe.address);
  const auto registers = recipe.firstReadRegisters();
  if (!address || !registers) return std::nullopt;
  // Decoding this type would need a byte order code, and the record holds none that is valid.
  if (Modbus::usesByteOrder(recipe.typeName()) && !byteOrder) return std::nullopt;
  return Slot{0, recipe.typeName(), *address, *registers};
}

std::optional<int> byteOrderCode(const Modbus::ByteOrderValue& value) {
  const int* code = std::get_if<int>(&value);
  if (code == nullptr || !Modbus::isByteOrderCode(*code)) return std::nullopt;
  return *code;
}

// The runs are what planReads hands out; the slots add the type and register range needed to
// decode each run's answer. Both lists are extended together, so one index serves for both.
struct PlanWithSlots {
  ReadPlan plan;
  std::vector<std::vector<Slot>> slots;  // per run
};

// Runs of adjacent or overlapping registers in address order, each at most one request long.
PlanWithSlots plan(const Description& dd, const XMLReadDD::TextColumn& identifiers,
                   const std::vector<bool>& wanted, const Modbus::ByteOrderValue& byteOrder) {
  const std::optional<int> order = byteOrderCode(byteOrder);
  PlanWithSlots result;
  std::vector<Slot> slots;
  const std::size_t n = std::min(identifiers.size(), wanted.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!wanted[i]) continue;
    std::optional<Slot> slot;
    if (identifiers[i]) slot = slotOf(dd, *identifiers[i], order);
    if (!slot) {
      result.plan.oneByOne.push_back(i);
      continue;
    }
    slot->position = i;
    slots.push_back(std::move(*slot));
  }
  // Sorting by address lets the loop below compare each slot with the last run only. Slots at the
  // same address keep the order of the identifier list.
  std::stable_sort(slots.begin(), slots.end(),
                   [](const Slot& a, const Slot& b) { return a.address < b.address; });
  for (Slot& slot : slots) {
    const long end = slot.address + slot.count;
    if (!result.plan.runs.empty()) {
      PlannedRun& run = result.plan.runs.back();
      const long runEnd = run.address + run.count;
      // The larger end counts, because a slot may lie wholly inside the run: with a run of 100 to
      // 103, a slot of one register at 101 must not shorten it.
      const long joinedEnd = std::max(runEnd, end);
      // Touching is enough to join: slots of two registers at 100 and 102 become one run of four
      // from 100. A slot at 105 would leave register 104 unasked for and starts a new run. The
      // other two tests keep the joined run within one request and its last register within the
      // address range.
      if (slot.address <= runEnd && joinedEnd - run.address <= Modbus::kMaxReadRegisters &&
          joinedEnd - 1 <= Modbus::kMaxRegisterAddress) {
        run.count = joinedEnd - run.address;
        run.positions.push_back(slot.position);
        result.slots.back().push_back(std::move(slot));
        continue;
      }
    }
    result.plan.runs.push_back(PlannedRun{slot.address, slot.count, {slot.position}});
    result.slots.push_back({std::move(slot)});
  }
  return result;
}

// Returns the text to report and sets `line` only if the failure came from the line, directly or
// as the cause kept in a ParameterError. Otherwise `line` is left as it was, so callers pass it in
// empty.
std::string causeOf(const std::exception& failure, std::optional<Modbus::LinkError>& line) {
  if (const auto* link = dynamic_cast<const Modbus::LinkError*>(&failure)) {
    if (link->fromTheLine()) line = *link;
    return link->what();
  }
  if (const auto* parameter = dynamic_cast<const ParameterError*>(&failure)) {
    if (parameter->lineCause()) {
      line = *parameter->lineCause();
      return line->what();
    }
  }
  return failure.what();
}

// Counts the positions read and reports them.
class Tally {
 public:
  Tally(const ParameterProgress& progress, std::size_t total) : progress_(progress), total_(total) {
    // Reports 0 of the total before the first request.
    report();
  }
  void add(std::size_t positions = 1) {
    done_ += positions;
    report();
  }
  std::size_t done() const { return done_; }

 private:
  void report() const {
    if (progress_) progress_(done_, total_);
  }
  // Only a reference, so the function passed in must outlive the tally.
  const ParameterProgress& progress_;
  std::size_t total_;
  std::size_t done_ = 0;
};

// The registers of `slot` in requests as long as the sensor takes: a request refused with an
// exception answer is made again in halves, down to single registers.
RegisterValue readInPieces(Sensor& sensor, const Slot& slot, int order) {
  detail::applyRecord(sensor);
  Modbus::Registers all;
  long piece = slot.count;
  // Registers already received are kept, and the next request starts behind them. The piece length
  // never grows back: if 10 registers are refused and then 5, the rest is read in five requests of
  // 2.
  while (static_cast<long>(all.size()) < slot.count) {
    const long done = static_cast<long>(all.size());
    const long n = std::min(piece, slot.count - done);
    try {
      const Modbus::Registers part = sensor.link().readRegisters(slot.address + done, n);
      all.insert(all.end(), part.begin(), part.end());
    } catch (const Modbus::LinkError& failure) {
      // Halving helps only against a refusal. Other link failures, and a refused single register,
      // go to the caller. As n is at least 2 below this line, the new piece is never 0.
      if (failure.kind() != Modbus::LinkError::Kind::ExceptionAnswer || n == 1) throw;
      piece = n / 2;
    }
  }
  return Modbus::decodeRead(slot.type, all, order);
}

void readOne(Sensor& sensor, const Description& dd, const XMLReadDD::TextColumn& identifiers,
             std::size_t position, ParameterValues& values, Tally& tally) {
  // tally.done() does not yet include this position, so the error tells how many were read before
  // it.
  const auto fail = [&](const std::string& cause, std::optional<Modbus::LinkError> line) {
    throw ParameterReadError(position, identifiers[position], tally.done(), cause, std::move(line));
  };
  RegisterValue value;
  try {
    value = detail::readEntry(sensor, identifiers[position]);
  } catch (const std::exception& failure) {
    std::optional<Modbus::LinkError> line;
    const std::string cause = causeOf(failure, line);
    fail(cause, std::move(line));
  }
  // ReadMB's last attempt reads a single register: a text or a list read so is cut short and
  // never stands for the parameter's value. Read it in pieces the sensor takes, or fail.
  const std::optional<int> order = byteOrderCode(sensor.ByteOrder.get());
  const std::optional<Slot> slot =
      identifiers[position] ? slotOf(dd, *identifiers[position], order) : std::nullopt;
  if (slot) {
    if (const auto cut = shortValue(slot->type, value, slot->count)) {
      try {
        // The 0 reaches only types that use no byte order: for the others slotOf gives no slot
        // without a valid code.
        value = readInPieces(sensor, *slot, order.value_or(0));
      } catch (const std::exception& failure) {
        std::optional<Modbus::LinkError> line;
        const std::string cause = causeOf(failure, line);
        fail(*cut + " (" + cause + ")", std::nullopt);
      }
    }
  }
  values[position] = std::move(value);
  tally.add();
}

}  // namespace

ParameterReadError::ParameterReadError(std::size_t position, std::optional<std::string> identifier,
                                       std::size_t readBefore, const std::string& cause,
                                       std::optional<Modbus::LinkError> lineFailure)
    : std::runtime_error(cause),
      position_(position),
      identifier_(std::move(identifier)),
      readBefore_(readBefore),
      lineFailure_(std::move(lineFailure)) {}

// Makes no request; it shows the plan that readParameters would follow in batched mode for the
// same arguments.
ReadPlan planReads(const Description& dd, const XMLReadDD::TextColumn& identifiers,
                   const std::vector<bool>& wanted, const Modbus::ByteOrderValue& byteOrder) {
  return plan(dd, identifiers, wanted, byteOrder).plan;
}

ParameterValues readParameters(Sensor& sensor, const Description& dd,
                               const XMLReadDD::TextColumn& identifiers,
                               const std::vector<bool>& wanted, ReadMode mode,
                               const ParameterProgress& progress) {
  // Either list may be the shorter one. With 3 identifiers and 5 entries in `wanted`, only the
  // first 3 are read and counted in the total.
  const std::size_t n = std::min(identifiers.size(), wanted.size());
  ParameterValues values(identifiers.size());
  Tally tally(progress, static_cast<std::size_t>(std::count(
                            wanted.begin(), wanted.begin() + static_cast<long>(n), true)));
  if (mode == ReadMode::PerParameter) {
    for (std::size_t i = 0; i < n; ++i) {
      if (wanted[i]) readOne(sensor, dd, identifiers, i, values, tally);
    }
    return values;
  }

  // The runs go straight to the link and not through readEntry, so the record's settings are
  // applied here first.
  detail::applyRecord(sensor);
  const std::optional<int> order = byteOrderCode(sensor.ByteOrder.get());
  const PlanWithSlots planned = plan(dd, identifiers, wanted, sensor.ByteOrder.get());
  for (std::size_t r = 0; r < planned.plan.runs.size(); ++r) {
    const PlannedRun& run = planned.plan.runs[r];
    const std::vector<Slot>& slots = planned.slots[r];
    Modbus::Registers registers;
    try {
      registers = sensor.link().readRegisters(run.address, run.count);
    } catch (const Modbus::LinkError&) {
      // Refused or lost: the parameters one by one, with all of ReadMB's attempts.
      for (const Slot& slot : slots) readOne(sensor, dd, identifiers, slot.position, values, tally);
      // The next run uses the link directly again, after reads that went through ReadMB.
      detail::applyRecord(sensor);
      continue;
    }
    for (const Slot& slot : slots) {
      // The slot's offset in the answer is its distance from the start of the run: in a run from
      // 100, a slot of two registers at 102 takes elements 2 and 3. Overlapping slots each copy
      // their own share.
      const auto from = registers.begin() + (slot.address - run.address);
      const Modbus::Registers own(from, from + slot.count);
      values[slot.position] = Modbus::decodeRead(slot.type, own, order.value_or(0));
    }
    // Progress moves by the whole run at once, after all its values are decoded.
    tally.add(slots.size());
  }
  // These come after the runs, wherever they stand in the list. In batched mode the number of
  // positions read before a failure therefore says nothing about which positions they were.
  for (const std::size_t position : planned.plan.oneByOne) {
    readOne(sensor, dd, identifiers, position, values, tally);
  }
  return values;
}

}  // namespace ClassDefinition
