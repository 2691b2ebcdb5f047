/*
 * Turns link events into lines of a shared trace file. Each event passes its link's own filter,
 * which removes access code values, before it is formatted and written under the file's lock. The
 * first write failure ends the trace and is kept twice, for this file and for the whole process.
 */
#include "session/TraceFile.h"

#include <stdexcept>
#include <utility>

#include "common/Files.h"

namespace Work {
namespace {

constexpr std::uint8_t kWriteMultiple = 0x10;
constexpr std::size_t kWriteHeader = 7;  // slave, function, address (2), count (2), byte count

constexpr const char* kNotRegular =
    "not a regular file (give a new file name or an existing regular file)";

}  // namespace

TraceFile::TraceFile(const std::filesystem::path& path) : path_(path) {
  try {
    file_ = std::make_unique<Files::FreshFile>(path);
  } catch (const Files::WriteError& e) {
    std::string why = e.detail();
    if (e.problem() == Files::WriteError::Problem::NotRegular) why = kNotRegular;
    if (e.problem() == Files::WriteError::Problem::NoName) why = "no file name given";
    throw std::runtime_error("Cannot write the trace to " + Files::escapedPath(path) + ": " + why);
  }
}

// Defaulted here because the header only declares FreshFile, and unique_ptr needs the complete
// type to delete it.
TraceFile::~TraceFile() = default;

Modbus::TraceSink TraceFile::sink(std::set<long> hiddenRegisters) {
  // Each sink owns its filter, so a hidden write on one port does not affect another port's lines.
  // The lambda is mutable because the filter remembers the last request.
  return [this, filter = HiddenValueFilter(std::move(hiddenRegisters))](
             const Modbus::TraceEvent& event) mutable {
    write(Modbus::traceLine(filter(event)) + '\n');
  };
}

namespace {
std::mutex anyFailureLock;
std::optional<std::string> anyFailure;
}  // namespace

std::optional<std::string> TraceFile::takeAnyFailure() {
  std::lock_guard guard(anyFailureLock);
  return std::exchange(anyFailure, std::nullopt);
}

std::optional<std::string> TraceFile::failure() const {
  std::lock_guard guard(lock_);
  return failure_;
}

void TraceFile::write(const std::string& line) {
  std::lock_guard guard(lock_);
  // After a failure later lines are dropped, so the trace does not resume after a gap.
  if (failure_) return;
  if (const auto problem = file_->write(line)) {
    failure_ = "writing " + Files::escapedPath(path_) + " failed: " + *problem;
    // Taken while lock_ is held; nothing here takes the two locks in the opposite order, which
    // could deadlock.
    std::lock_guard first(anyFailureLock);
    if (!anyFailure) anyFailure = failure_;
  }
}

HiddenValueFilter::HiddenValueFilter(std::set<long> hidden) : hidden_(std::move(hidden)) {}

Modbus::TraceEvent HiddenValueFilter::operator()(const Modbus::TraceEvent& event) {
  using Kind = Modbus::TraceEvent::Kind;
  Modbus::TraceEvent filtered = withoutHiddenValues(event, hidden_);
  if (event.kind == Kind::Request) {
    // A cut always shortens the frame, so a changed size marks a hidden write: 13 bytes for two
    // registers become 7. The next request sets the flag anew.
    hiddenWrite_ = filtered.bytes.size() != event.bytes.size();
    return filtered;
  }
  // What comes back while such a write is under way (a partial echo, a rejected answer, bytes
  // discarded before the next request) may repeat the request's bytes: a count only.
  const bool mayRepeat =
      event.kind == Kind::Echo || event.kind == Kind::Rejected || event.kind == Kind::Discarded;
  // Equal sizes mean nothing was cut yet, as with a 5-byte partial echo; a full echo already
  // reduced to its header passes on as it is.
  if (hiddenWrite_ && mayRepeat && !filtered.bytes.empty() &&
      filtered.bytes.size() == event.bytes.size()) {
    const std::size_t count = filtered.bytes.size();
    filtered.bytes.clear();
    filtered.text = std::to_string(count) + " bytes not shown (access code write under way)" +
                    (filtered.text.empty() ? "" : ": " + filtered.text);
  }
  return filtered;
}

Modbus::TraceEvent withoutHiddenValues(Modbus::TraceEvent event, const std::set<long>& hidden) {
  using Kind = Modbus::TraceEvent::Kind;
  if (hidden.empty() || (event.kind != Kind::Request && event.kind != Kind::Echo)) return event;
  const auto& bytes = event.bytes;
  // Frames this short carry no values, and the size test also keeps the byte accesses below in
  // range.
  if (bytes.size() <= kWriteHeader || bytes[1] != kWriteMultiple) return event;
  const long first = long(bytes[2]) << 8 | long(bytes[3]);
  const long count = long(bytes[4]) << 8 | long(bytes[5]);
  // Any write that covers one of the registers, whichever register it starts at.
  const auto covered = hidden.lower_bound(first);
  // With register 301 hidden, a write of 2 from 300 covers it (301 < 302), while a write of 1 does
  // not.
  if (covered == hidden.end() || *covered >= first + count) return event;
  event.bytes.resize(kWriteHeader);
  event.text = "value and checksum not shown (access code)";
  return event;
}

}  // namespace Work
