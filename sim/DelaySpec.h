#pragma once
// How long a virtual device waits before it answers: one fixed time, a list of times taken one
// per answer in turn (the last one repeating), or a range from which each answer draws its time
// at random. Written "70", "5,120,80" or "5-80" (whole milliseconds) on the command line.
//
// A value type: each device keeps its own copy, and with it its place in the list and its own
// random sequence (always the same seed, so a run can be repeated).

#include <chrono>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace Sim {

class DelaySpec {
 public:
  using Milliseconds = std::chrono::milliseconds;

  DelaySpec() = default;  // no delay
  // A fixed delay; implicit, so that a plain duration still reads as a delay. Throws
  // std::invalid_argument for a negative one.
  DelaySpec(Milliseconds fixed);  // NOLINT(google-explicit-constructor)
  // Taken one per answer in turn; the last one repeats. Not empty, none negative.
  static DelaySpec list(std::vector<Milliseconds> delays);
  // Each answer draws a whole number of milliseconds from low to high, both included.
  static DelaySpec range(Milliseconds low, Milliseconds high);
  // "70", "5,120,80" or "5-80", each number a whole number of milliseconds from 0 to `most`.
  // Throws std::invalid_argument saying what is wrong and what the text may be.
  static DelaySpec parse(const std::string& text, long most);

  // The delay of the next answer.
  Milliseconds next();
  Milliseconds shortest() const;
  Milliseconds longest() const;
  bool varies() const { return shortest() != longest(); }
  // The text form that `parse` reads ("70", "5,120", "5-80").
  std::string text() const;

 private:
  enum class Kind { List, Range };
  Kind kind_ = Kind::List;
  std::vector<Milliseconds> delays_{Milliseconds{0}};  // List: in turn; Range: low and high
  std::size_t taken_ = 0;
  std::mt19937 random_{20261216};
};

}  // namespace Sim
