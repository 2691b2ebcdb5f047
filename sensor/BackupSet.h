#pragma once
// A sensor's parameter set against a backup, walked by position of the description's identifier
// list: the review and the two-pass restore of the record and of every front end.

#include <cstddef>
#include <functional>
#include <vector>

#include "dd/XMLReadDD.h"
#include "sensor/BatchRead.h"
#include "sensor/ClassDefinition.h"

namespace ClassDefinition {

// Whether the parameter at `position` may be written: its entry of the write-level list, paired
// by position, is not exactly "false". A list that ends before `position` throws ParameterError:
// a parameter whose protection is unknown is never taken as writable.
bool writableAt(const XMLReadDD::TextColumn& writeLevels, std::size_t position);

// How a walk finds its values. Any step may throw, which ends the walk there.
struct BackupWalk {
  std::size_t positions = 0;                            // the identifier list's length
  std::function<bool(std::size_t)> wanted;              // the positions looked at
  std::function<RegisterValue(std::size_t)> backedUp;   // asked before `current`
  std::function<RegisterValue(std::size_t)> current;    // the value the sensor holds
  std::function<void(int pass)> beginPass;              // optional: before each pass (from 1)
  ParameterProgress progress;                           // optional: before each position, and at the end
};

// A walk whose passes first read every wanted position together (`readAll`, as readParameters
// does in either ReadMode), then take each position's value from that reading.
BackupWalk readTogether(std::vector<bool> wanted,
                        std::function<RegisterValue(std::size_t)> backedUp,
                        std::function<ParameterValues()> readAll);

// Calls `changed` for each wanted position whose current value differs from the backup.
using ChangedValue = std::function<void(std::size_t position, const RegisterValue& backedUp,
                                        const RegisterValue& current)>;
void compareWithBackup(const BackupWalk& walk, const ChangedValue& changed);

// Two passes, each writing back every wanted position whose value differs from the backup: a
// parameter that depends on another may take its value only once the other is restored.
// `write` returns false to end the restore; so does restoreInTwoPasses then.
using WriteBack = std::function<bool(std::size_t position, const RegisterValue& backedUp)>;
bool restoreInTwoPasses(const BackupWalk& walk, const WriteBack& write);

}  // namespace ClassDefinition
