// The exhaustive search over baud rate, parity and slave address.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <stdexcept>
#include <string>

#include "common/Text.h"
#include "discovery/SupportFunctions.h"
#include "discovery/FastPace.h"
#include "link/Modbus.h"

namespace SupportFunctions {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIdentityAddress = 101;
constexpr int kIdentityCount = 14;  // bytes: 7 registers
constexpr int kSearchStopBits = 1;
constexpr int kSearchByteOrder = 3;
constexpr int kAddressesPerParity = kLastAddress - kFirstAddress + 1;
// An answer later than this after its request is not traced back to its combination.
constexpr double kLatestAnswer = 2.0;  // seconds
// The re-read of a combination waits this many times as long as the answer seen took.
constexpr double kLateMargin = 2.0;

// Position in the fixed list, so that a narrowed plan keeps the numbering of the full search.
// A value that the fixed list lacks (a plan built by hand) falls back to its place in the plan.
template <class List, class Same>
int fixedPosition(const List& fixed, const List& planned, std::size_t plannedIndex, Same same) {
  const auto found = std::find_if(fixed.begin(), fixed.end(), [&](const auto& entry) {
    return same(entry, planned[plannedIndex]);
  });
  return found != fixed.end() ? static_cast<int>(found - fixed.begin())
                              : static_cast<int>(plannedIndex);
}

// What one identity read gave.
struct Heard {
  enum class What { Nothing, Text, Exception, OtherSlave };
  What what = What::Nothing;
  std::string text;
  int code = 0;   // exception code
  int slave = 0;  // who answered
  Clock::time_point at;
};

Heard readIdentity(Sensor& sensor) {
  Heard heard;
  try {
    heard.text =
        std::get<std::string>(sensor.link().read("string", kIdentityAddress, kIdentityCount));
    heard.what = Heard::What::Text;
    heard.slave = sensor.Address;
  } catch (const Modbus::LinkError& failure) {
    if (failure.kind() == Modbus::LinkError::Kind::ExceptionAnswer) {
      heard.what = Heard::What::Exception;
      heard.code = failure.errorNumber();
      heard.slave = sensor.Address;
    } else if (failure.otherSlave() != 0) {
      heard.what = Heard::What::OtherSlave;
      heard.slave = failure.otherSlave();
    }
  } catch (const std::exception&) {
    // Nothing usable arrived.
  }
  heard.at = Clock::now();
  return heard;
}

bool answered(const Heard& heard) {
  return heard.what == Heard::What::Text || heard.what == Heard::What::Exception;
}

bool stopped(const Sensor& sensor, const SearchPlan& plan) {
  return sensor.StopSearch.load(std::memory_order_acquire) != 0 ||
         (plan.stopRequested && plan.stopRequested());
}

// The quiet guard of the record's link, off for the search's own attempts and on for the reads of
// matching and detection; restored when the search ends.
class QuietGuard {
 public:
  explicit QuietGuard(const Sensor& sensor)
      : sensor_(sensor), before_(sensor.link().quietGuard()) {}
  ~QuietGuard() { sensor_.link().setQuietGuard(before_); }
  QuietGuard(const QuietGuard&) = delete;
  QuietGuard& operator=(const QuietGuard&) = delete;
  void set(bool on) { sensor_.link().setQuietGuard(on); }

 private:
  const Sensor& sensor_;
  bool before_;
};

struct Tried {
  std::size_t index;  // in the plan's order
  Clock::time_point sent;
};

std::string millisecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f ms", seconds * 1e3);
  return text;
}

void configure(Sensor& sensor, const Combination& c, double timeout) {
  sensor.ConfigMB(c.address, c.baudrate, c.parity, kSearchStopBits, kSearchByteOrder, timeout);
}

// An answer that was not repeated, or one that another slave sent: the sender is among the
// combinations tried lately with the answering slave's address. Each is read again, the latest
// first, with a time-out a little longer than the answer seen took after its request; the one that
// answers twice is the sender. The record then holds its settings with that time-out.
std::optional<std::pair<std::size_t, Heard>> traceBack(Sensor& sensor,
                                                       const std::vector<Combination>& order,
                                                       const std::deque<Tried>& recent,
                                                       const Heard& late, QuietGuard& guard) {
  guard.set(true);  // a re-read must not hear yet another late answer
  for (auto tried = recent.rbegin(); tried != recent.rend(); ++tried) {
    const Combination& c = order[tried->index];
    if (c.address != late.slave) continue;
    const double took = std::chrono::duration<double>(late.at - tried->sent).count();
    const double timeout = std::min(kLatestAnswer, took * kLateMargin + c.timeoutSeconds);
    configure(sensor, c, timeout);
    const Heard first = readIdentity(sensor);
    if (!answered(first)) continue;
    const Heard again = readIdentity(sensor);
    if (again.what != first.what) continue;
    sensor.writeLine(
        "Late answer: slave " + std::to_string(c.address) + " at " + std::to_string(c.baudrate) +
        " baud, parity " + c.parity + " answers later than the search's time-out of " +
        millisecondsText(c.timeoutSeconds) + "; reading on with " + millisecondsText(timeout));
    guard.set(false);
    return std::make_pair(tried->index, again);
  }
  guard.set(false);
  return std::nullopt;
}

std::string exceptionText(int code) {
  std::string text = "exception " + std::to_string(code);
  if (const char* name = Modbus::exceptionName(code)) {
    text += ": ";
    text += name;
  }
  return text;
}

FoundDevice snapshot(const Sensor& sensor, const Combination& c, FoundDevice::Kind kind) {
  FoundDevice found;
  found.kind = kind;
  found.combination = c.number;
  found.attempts = sensor.Counter.load();
  found.settings = sensor.linkSettings();
  found.identity = sensor.Device.get();
  found.family = familyOf(found.identity);
  return found;
}

}  // namespace

std::filesystem::path defaultCompanionFolder() {
#ifdef _WIN32
  return std::filesystem::path("C:\\Program Files (x86)\\Korvane\\KVS Quillon\\DDs");
#else
  return std::filesystem::path("/opt/korvane/kvs-quillon/DDs");
#endif
}

const std::vector<BaudStep>& defaultBaudSteps() {
  static const std::vector<BaudStep> steps{{19200, 0.04}, {115200, 0.017}, {38400, 0.025},
                                           {57600, 0.02}, {9600, 0.05},    {4800, 0.08},
                                           {2400, 0.2},   {1200, 0.3}};
  return steps;
}

const std::vector<std::string>& defaultParities() {
  static const std::vector<std::string> parities{"E", "N", "O"};
  return parities;
}

int combinationNumber(int baudPosition, int parityPosition, int address) {
  const int perBaud = static_cast<int>(defaultParities().size()) * kAddressesPerParity;
  return baudPosition * perBaud + parityPosition * kAddressesPerParity + address;
}

int SearchPlan::size() const {
  const int addresses = std::max(0, lastAddress - firstAddress + 1);
  return static_cast<int>(baudSteps.size() * parities.size()) * addresses;
}

std::vector<Combination> SearchPlan::combinations() const {
  const auto sameBaud = [](const BaudStep& a, const BaudStep& b) {
    return a.baudrate == b.baudrate;
  };
  const auto sameParity = [](const std::string& a, const std::string& b) { return a == b; };
  std::vector<Combination> fixed;
  fixed.reserve(static_cast<std::size_t>(std::max(0, size())));
  for (std::size_t b = 0; b < baudSteps.size(); ++b) {
    const int baudPosition = fixedPosition(defaultBaudSteps(), baudSteps, b, sameBaud);
    for (std::size_t p = 0; p < parities.size(); ++p) {
      const int parityPosition = fixedPosition(defaultParities(), parities, p, sameParity);
      for (int address = firstAddress; address <= lastAddress; ++address) {
        fixed.push_back({combinationNumber(baudPosition, parityPosition, address),
                         baudSteps[b].baudrate, baudSteps[b].timeoutSeconds, parities[p], address});
      }
    }
  }
  if (order == SearchOrder::Fixed) return fixed;

  // Likely first: the initial settings of the link (and of a new record), where a sensor most
  // likely still is; then the other addresses at that baud rate and parity.
  const Modbus::LinkSettings initial;
  const int likelyAddress = initial.MBadress;
  const auto atLikelyLine = [&initial](const Combination& c) {
    return c.baudrate == initial.baudrate && c.parity == initial.parity;
  };
  std::vector<Combination> likely;
  likely.reserve(fixed.size());
  for (const Combination& c : fixed)
    if (atLikelyLine(c) && c.address == likelyAddress) likely.push_back(c);
  for (const Combination& c : fixed)
    if (atLikelyLine(c) && c.address != likelyAddress) likely.push_back(c);
  for (const Combination& c : fixed)
    if (!atLikelyLine(c)) likely.push_back(c);
  return likely;
}

SearchPlan SearchPlan::withTimeout(double seconds) const {
  SearchPlan plan = *this;
  for (auto& step : plan.baudSteps) step.timeoutSeconds = seconds;
  return plan;
}

SearchPlan SearchPlan::onlyBaudrates(const std::vector<int>& baudrates) const {
  const auto& fixed = defaultBaudSteps();
  for (int baudrate : baudrates) {
    if (std::none_of(fixed.begin(), fixed.end(),
                     [&](const BaudStep& step) { return step.baudrate == baudrate; }))
      throw std::invalid_argument("baud rate " + std::to_string(baudrate) +
                                  " is not one of the searched baud rates");
  }
  SearchPlan plan = *this;
  std::erase_if(plan.baudSteps, [&](const BaudStep& step) {
    return std::find(baudrates.begin(), baudrates.end(), step.baudrate) == baudrates.end();
  });
  return plan;
}

SearchPlan SearchPlan::onlyParities(const std::vector<std::string>& wanted) const {
  const auto& fixed = defaultParities();
  for (const auto& parity : wanted) {
    if (std::find(fixed.begin(), fixed.end(), parity) == fixed.end())
      throw std::invalid_argument("parity \"" + Text::escapeControl(parity) +
                                  "\" is not one of E, N, O");
  }
  SearchPlan plan = *this;
  std::erase_if(plan.parities, [&](const std::string& parity) {
    return std::find(wanted.begin(), wanted.end(), parity) == wanted.end();
  });
  return plan;
}

SearchPlan SearchPlan::onlyAddresses(int first, int last) const {
  if (first < kFirstAddress || last > kLastAddress || first > last)
    throw std::invalid_argument("addresses " + std::to_string(first) + " to " +
                                std::to_string(last) + " are not within 1 to 247");
  SearchPlan plan = *this;
  plan.firstAddress = first;
  plan.lastAddress = last;
  return plan;
}

void findMBSettings(Sensor& sensor) {
  findMBSettings(sensor, SearchPlan{});
}

SearchOutcome findMBSettings(Sensor& sensor, const SearchPlan& plan) {
  SearchOutcome outcome;
  sensor.Counter.store(0);
  const std::vector<Combination> order = plan.combinations();
  QuietGuard guard(sensor);
  guard.set(false);
  std::deque<Tried> recent;  // the combinations of the last kLatestAnswer seconds
  int requests = 0;          // identity reads of the plan's combinations sent

  // One combination at the specified pace: true when the search ends with it.
  const auto tryAt = [&](std::size_t i) {
    const Combination& c = order[i];
    configure(sensor, c, c.timeoutSeconds);
    sensor.Counter.fetch_add(1);
    ++requests;
    outcome.attempts = plan.pace == SearchPace::Fast ? requests : sensor.Counter.load();
    // The fast pace announces its own sweep; going back is not progress.
    if (plan.onAttempt && plan.pace != SearchPace::Fast) {
      plan.onAttempt(c.number, c.baudrate, c.parity, c.address);
    }

    const Clock::time_point sent = Clock::now();
    Heard heard = readIdentity(sensor);
    while (!recent.empty() &&
           std::chrono::duration<double>(sent - recent.front().sent).count() > kLatestAnswer)
      recent.pop_front();
    recent.push_back({i, sent});
    if (heard.what == Heard::What::Nothing) return false;

    // Confirm: the same combination must answer again, or the answer came late.
    std::size_t at = i;
    const Heard again = answered(heard) ? readIdentity(sensor) : Heard{};
    if (answered(heard) && again.what == heard.what) {
      heard = again;
    } else {
      const auto sender = traceBack(sensor, order, recent, heard, guard);
      if (!sender) {
        configure(sensor, c, c.timeoutSeconds);
        return false;
      }
      at = sender->first;
      heard = sender->second;
      sensor.Counter.store(static_cast<int>(at) + 1);
    }
    const Combination& answering = order[at];

    if (heard.what == Heard::What::Exception) {
      if (!plan.sortOutOthers) return false;  // an exception answer is a failed read
      FoundDevice other = snapshot(sensor, answering, FoundDevice::Kind::Other);
      other.answer = exceptionText(heard.code);
      other.identity.clear();
      other.family.clear();
      outcome.others.push_back(other);
      if (plan.onFound) plan.onFound(other);
      return false;
    }

    sensor.Device = heard.text;
    sensor.writeLine(heard.text);
    if (plan.sortOutOthers && familyOf(heard.text) == "Not identified") {
      FoundDevice other = snapshot(sensor, answering, FoundDevice::Kind::Other);
      other.answer = heard.text;
      outcome.others.push_back(other);
      if (plan.onFound) plan.onFound(other);
      return false;
    }
    const std::size_t notesBefore = sensor.Exceptionmessage.get().size();
    try {
      guard.set(true);
      MatchDDtoDevice(sensor, plan.companionFolder);
      findDeviceSetting(sensor, list_StopBits);
      guard.set(false);
    } catch (...) {
      // A hand-over failed: the next combination is the only fallback.
      guard.set(false);
      return false;
    }
    FoundDevice found = snapshot(sensor, answering, FoundDevice::Kind::Sensor);
    const std::string notes = sensor.Exceptionmessage.get();
    found.notes = notes.size() >= notesBefore ? notes.substr(notesBefore) : notes;
    if (found.notes.find(kNoDDMatchedNote) == std::string::npos) found.dd = sensor.DDLocation.get();
    outcome.sensors.push_back(found);
    if (plan.onFound) plan.onFound(found);
    if (!plan.findAll) {
      outcome.end = SearchOutcome::End::Found;
      return true;
    }
    // The detection raised the flag to hand its result over; the search goes on.
    sensor.StopSearch.store(0, std::memory_order_release);
    return false;
  };

  if (plan.pace == SearchPace::Fast) {
    const auto ended = detail::sweepFast(
        sensor, plan, order, tryAt, [&] { return stopped(sensor, plan); },
        [&](std::size_t i, Clock::time_point sent) {
          recent.push_back({i, sent});
          ++requests;
          outcome.attempts = requests;
        });
    if (ended) {
      if (outcome.end != SearchOutcome::End::Found) outcome.end = SearchOutcome::End::Stopped;
      return outcome;
    }
    outcome.end = SearchOutcome::End::Exhausted;
    return outcome;
  }

  for (std::size_t i = 0; i < order.size(); ++i) {
    // The window raises the flag to cancel; an attempt under way always runs to its end.
    if (stopped(sensor, plan)) {
      outcome.end = SearchOutcome::End::Stopped;
      return outcome;
    }
    if (tryAt(i)) return outcome;
  }
  outcome.end = SearchOutcome::End::Exhausted;
  return outcome;
}

}  // namespace SupportFunctions
