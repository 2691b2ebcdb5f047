/*
 * Turns delay texts and durations into one vector of milliseconds and hands out one delay per
 * answer. A range keeps its two ends in the same vector that otherwise holds a list, so the
 * shortest and longest delay are found alike for both kinds. Parsing checks each number of the
 * text and then builds the object through the same factories that callers with ready durations
 * use. Asking for the next delay changes the object: it moves the place in the list or the random
 * generator on.
 */
#include "sim/DelaySpec.h"

#include <algorithm>
#include <stdexcept>

#include "common/Numbers.h"
#include "common/Text.h"

namespace Sim {
namespace {

constexpr const char* kForms = "a delay is MS, a list MS,MS,... or a range LOW-HIGH";

void checkNotNegative(DelaySpec::Milliseconds delay) {
  if (delay.count() < 0) throw std::invalid_argument("a delay must not be negative");
}

DelaySpec::Milliseconds number(const std::string& whole, const std::string& part, long most) {
  const auto value = Numbers::parseWhole(part);
  // The digit test refuses signs, blanks and empty parts whatever parseWhole makes of them, so
  // "5,-3" and "5,,8" both fail.
  if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos || !value ||
      *value > most) {
    throw std::invalid_argument("\"" + Text::escapeControl(whole) +
                                "\": each delay must be a whole number of milliseconds from 0 to " +
                                std::to_string(most) + " (" + kForms + ")");
  }
  return DelaySpec::Milliseconds(*value);
}

}  // namespace

DelaySpec::DelaySpec(Milliseconds fixed) : delays_{fixed} {
  checkNotNegative(fixed);
}

DelaySpec DelaySpec::list(std::vector<Milliseconds> delays) {
  if (delays.empty()) throw std::invalid_argument("a list of delays needs at least one");
  std::for_each(delays.begin(), delays.end(), checkNotNegative);
  DelaySpec spec;
  spec.delays_ = std::move(delays);
  return spec;
}

DelaySpec DelaySpec::range(Milliseconds low, Milliseconds high) {
  checkNotNegative(low);
  // With low known not to be negative, this test also rules out a negative high.
  if (high < low) {
    throw std::invalid_argument("a range of delays runs from the shorter to the longer, not " +
                                std::to_string(low.count()) + "-" + std::to_string(high.count()));
  }
  DelaySpec spec;
  spec.kind_ = Kind::Range;
  spec.delays_ = {low, high};
  return spec;
}

DelaySpec DelaySpec::parse(const std::string& text, long most) {
  const auto dash = text.find('-');
  // A dash means a range only in a text without commas. "-5" lands here too and fails, since the
  // part before its dash is empty.
  if (dash != std::string::npos && text.find(',') == std::string::npos) {
    const auto low = number(text, text.substr(0, dash), most);
    const auto high = number(text, text.substr(dash + 1), most);
    if (high < low) {
      throw std::invalid_argument("\"" + Text::escapeControl(text) +
                                  "\": a range runs from the shorter delay to the longer");
    }
    return range(low, high);
  }
  std::vector<Milliseconds> delays;
  std::size_t start = 0;
  while (true) {
    const auto comma = text.find(',', start);
    // For the last part comma is npos, and substr cuts the huge count at the end of the text. An
    // empty text yields one empty part, which number refuses.
    delays.push_back(number(text, text.substr(start, comma - start), most));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return list(std::move(delays));
}

DelaySpec::Milliseconds DelaySpec::next() {
  if (kind_ == Kind::Range) {
    std::uniform_int_distribution<long long> draw(delays_[0].count(), delays_[1].count());
    return Milliseconds(draw(random_));
  }
  const Milliseconds delay = delays_[std::min(taken_, delays_.size() - 1)];
  // The count stops at the size of the list, so it cannot overflow: 5,120,80 gives 5, 120, 80, 80
  // and so on.
  if (taken_ < delays_.size()) ++taken_;
  return delay;
}

DelaySpec::Milliseconds DelaySpec::shortest() const {
  return *std::min_element(delays_.begin(), delays_.end());
}

DelaySpec::Milliseconds DelaySpec::longest() const {
  return *std::max_element(delays_.begin(), delays_.end());
}

std::string DelaySpec::text() const {
  if (kind_ == Kind::Range) {
    return std::to_string(delays_[0].count()) + "-" + std::to_string(delays_[1].count());
  }
  std::string text;
  for (const Milliseconds delay : delays_) {
    text += (text.empty() ? "" : ",") + std::to_string(delay.count());
  }
  return text;
}

}  // namespace Sim
