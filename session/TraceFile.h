#pragma once
// The file of `--trace FILE`: one plain-text line per event of every link of the command, as
// Modbus::traceLine writes them, in the order they happen; several links (ports) share one file,
// each line naming its port. Lines go out as they happen, so the file is not written atomically
// (Files::FreshFile). Access codes never reach it (HiddenValueFilter).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "link/Trace.h"

namespace Files {
class FreshFile;
}

namespace Work {

class TraceFile {
 public:
  // Creates or empties `path`; throws std::runtime_error naming the file and the cause.
  explicit TraceFile(const std::filesystem::path& path);
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // A sink for one link (Modbus::Link::setTrace). `hiddenRegisters`: register addresses whose
  // written values stay out of the file. The sink must not outlive this object.
  Modbus::TraceSink sink(std::set<long> hiddenRegisters = {});

  // Why lines were lost (a full disk, say); no value while every line was written.
  std::optional<std::string> failure() const;
  // The first loss of any trace file of this process, once: the command's end reports it.
  static std::optional<std::string> takeAnyFailure();
  const std::filesystem::path& path() const { return path_; }

 private:
  void write(const std::string& line);

  std::filesystem::path path_;
  std::unique_ptr<Files::FreshFile> file_;
  mutable std::mutex lock_;
  std::optional<std::string> failure_;
};

// The events of one link as they go into a trace file: withoutHiddenValues, and after a write
// request that covers a hidden register, the bytes of what comes back or is discarded before the
// next request are shown as a count only.
class HiddenValueFilter {
 public:
  explicit HiddenValueFilter(std::set<long> hidden);
  Modbus::TraceEvent operator()(const Modbus::TraceEvent& event);

 private:
  std::set<long> hidden_;
  bool hiddenWrite_ = false;
};

// The event as it goes into a trace file: a write request (function 16) that covers one of the
// `hidden` registers keeps slave, function, address, count and byte count only.
Modbus::TraceEvent withoutHiddenValues(Modbus::TraceEvent event, const std::set<long>& hidden);

}  // namespace Work
