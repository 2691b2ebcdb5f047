/*
 * Compares backed-up values with current ones position by position and hands the differences to a
 * callback. Review and restore share one loop, walkOnce: the review runs it once and never stops
 * early, while the restore runs it twice and stops when a write returns false. The values come
 * from the functions in BackupWalk, so the loop does not know whether they are read singly or
 * together.
 */
#include "sensor/BackupSet.h"

#include <memory>
#include <string>
#include <utility>

#include "sensor/ParameterRecipe.h"
#include "sensor/ValueCompare.h"

namespace ClassDefinition {
namespace {

// One pass over the positions; false when `onChange` ended it.
bool walkOnce(const BackupWalk& walk, int pass, std::size_t done, std::size_t total,
              const std::function<bool(std::size_t, const RegisterValue&, const RegisterValue&)>&
                  onChange) {
  if (walk.beginPass) walk.beginPass(pass);
  for (std::size_t i = 0; i < walk.positions; ++i) {
    // Positions that are not wanted count as progress too, so the total is known without asking
    // `wanted` beforehand.
    if (walk.progress) walk.progress(done + i, total);
    if (!walk.wanted(i)) continue;
    const RegisterValue backedUp = walk.backedUp(i);
    const RegisterValue current = walk.current(i);
    if (!sameValue(backedUp, current) && !onChange(i, backedUp, current)) return false;
  }
  return true;
}

}  // namespace

bool writableAt(const XMLReadDD::TextColumn& writeLevels, std::size_t position) {
  if (position >= writeLevels.size()) {
    throw ParameterError("the description's write-level list ends before position " +
                         std::to_string(position));
  }
  return isWritable(writeLevels[position]);
}

BackupWalk readTogether(std::vector<bool> wanted,
                        std::function<RegisterValue(std::size_t)> backedUp,
                        std::function<ParameterValues()> readAll) {
  // The walk's functions outlive this call and are copied with the walk, so they share the reading
  // and the wanted list through pointers. All copies then see what beginPass stored.
  auto current = std::make_shared<ParameterValues>();
  auto positions = std::make_shared<const std::vector<bool>>(std::move(wanted));
  BackupWalk walk;
  walk.positions = positions->size();
  walk.wanted = [positions](std::size_t i) { return (*positions)[i]; };
  walk.backedUp = std::move(backedUp);
  // Needs a reading from beginPass with a value at this position. walkOnce keeps to that by
  // starting the pass first and asking for wanted positions only.
  walk.current = [current](std::size_t i) { return *(*current)[i]; };
  // Each pass reads anew, so the second pass of a restore compares with what the sensor holds
  // after the first pass's writes.
  walk.beginPass = [current, readAll = std::move(readAll)](int) { *current = readAll(); };
  return walk;
}

void compareWithBackup(const BackupWalk& walk, const ChangedValue& changed) {
  walkOnce(walk, 1, 0, walk.positions,
           [&changed](std::size_t i, const RegisterValue& backedUp, const RegisterValue& current) {
             changed(i, backedUp, current);
             return true;
           });
  if (walk.progress) walk.progress(walk.positions, walk.positions);
}

bool restoreInTwoPasses(const BackupWalk& walk, const WriteBack& write) {
  const std::size_t total = 2 * walk.positions;
  for (int pass = 1; pass <= 2; ++pass) {
    // The second pass continues the count of the first: with 10 positions it reports from 10 of
    // 20.
    const bool going = walkOnce(walk, pass, (pass - 1) * walk.positions, total,
                                [&write](std::size_t i, const RegisterValue& backedUp,
                                         const RegisterValue&) { return write(i, backedUp); });
    // A restore that is ended early does not report the full total.
    if (!going) return false;
  }
  if (walk.progress) walk.progress(total, total);
  return true;
}

}  // namespace ClassDefinition
