// The exhaustive search over baud rate, parity and slave address.

#include <algorithm>
#include <chrono>
#include <deque>
#include <set>
#include <stdexcept>
#include <string>

#include "common/Text.h"
#include "discovery/FastPace.h"
#include "discovery/FollowUp.h"
#include "discovery/SupportFunctions.h"
#include "link/Modbus.h"

namespace SupportFunctions {

namespace {

using detail::Clock;
using detail::Heard;
using detail::Settled;
using detail::Tried;

using detail::configure;
using detail::kSearchByteOrder;
using detail::kSearchStopBits;

constexpr int kAddressesPerParity = kLastAddress - kFirstAddress + 1;
// Early answers heard before one request at most; after that the line's stale input is discarded.
constexpr int kMostEarlyAnswers = 3;
// Rounds of following up the answers the link kept while it waited for others: each round may
// keep more (a device that answers late to the follow-up's reads).
constexpr int kMostOverheardRounds = 4;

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

bool stopped(const Sensor& sensor, const SearchPlan& plan) {
  return sensor.StopSearch.load(std::memory_order_acquire) != 0 ||
         (plan.stopRequested && plan.stopRequested());
}

std::string exceptionText(int code) {
  std::string text = "exception " + std::to_string(code);
  if (const char* name = Modbus::exceptionName(code)) {
    text += ": ";
    text += name;
  }
  return text;
}

// The two characters of each pair exchanged, as byte orders 1 and 2 send a text.
std::string pairsExchanged(std::string text) {
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) std::swap(text[i], text[i + 1]);
  return text;
}

// One search: its plan in order, the record, and what it has found and heard so far.
class Search {
 public:
  Search(Sensor& sensor, const SearchPlan& plan)
      : sensor_(sensor), plan_(plan), order_(plan.combinations()) {}

  SearchOutcome run();

 private:
  SearchOutcome runFast();
  void remember(std::size_t i, Clock::time_point sent);
  // At the combination's own time-out, or `seconds` where given.
  void attempt(std::size_t i, std::optional<double> seconds = std::nullopt);
  void tryCombination(std::size_t i, const Heard& heard);
  void followOverheard(std::size_t i);
  void goBack(std::size_t i, const Heard& garbled);
  bool handedOverHere(std::size_t i, int slave) const;
  void listenBeforeSettingsChange(std::size_t i);
  void handOver(const Settled& settled);
  void noteUnusable(UnusableAnswer entry, bool say = true);
  void noteNotSettled(std::size_t i, const Heard& heard, bool say = true);
  FoundDevice found(const Settled& settled, FoundDevice::Kind kind) const;
  void reportOther(FoundDevice other);

  Sensor& sensor_;
  const SearchPlan& plan_;
  const std::vector<Combination> order_;
  SearchOutcome outcome_;
  std::deque<Tried> recent_;  // the combinations of the last detail::kLatestAnswer seconds
  std::set<std::size_t> handedOver_;  // combinations whose answer was handed over already
  bool ended_ = false;
};

SearchOutcome Search::run() {
  sensor_.Counter.store(0);
  const detail::QuietGuard quiet(sensor_, false);
  // Another device's answer to a read is followed up, and the read asked again.
  const detail::RereadAfterStrangers rereads(sensor_);
  (void)sensor_.link().takeOverheard();  // from before this search: not its to follow up
  if (plan_.pace == SearchPace::Fast) return runFast();
  for (std::size_t i = 0; i < order_.size() && !ended_; ++i) {
    // The window raises the flag to cancel; an attempt under way always runs to its end.
    if (stopped(sensor_, plan_)) {
      outcome_.end = SearchOutcome::End::Stopped;
      return outcome_;
    }
    attempt(i);
    if (!ended_ && detail::lastOfLineSetting(order_, i)) listenBeforeSettingsChange(i);
  }
  if (!ended_) outcome_.end = SearchOutcome::End::Exhausted;
  return outcome_;
}

// The sweep at the pace of the wire (FastPace.h); what it heard sends it back over the
// combinations just asked, each tried again as `attempt` tries it.
SearchOutcome Search::runFast() {
  const bool endedEarly = detail::sweepFast(
      sensor_, plan_, order_,
      [this](std::size_t j, double seconds) {
        attempt(j, seconds);
        return ended_;
      },
      [this] { return stopped(sensor_, plan_); },
      [this](std::size_t i, Clock::time_point sent) {
        ++outcome_.attempts;
        remember(i, sent);
      },
      [this](std::size_t i) {
        if (detail::listen(sensor_, detail::kSettingsChange)) followOverheard(i);
        return ended_;
      });
  // What the link kept during the sweep's last waits.
  if (!ended_ && !endedEarly && !order_.empty()) followOverheard(order_.size() - 1);
  if (!ended_) outcome_.end = endedEarly ? SearchOutcome::End::Stopped : SearchOutcome::End::Exhausted;
  return outcome_;
}

void Search::remember(std::size_t i, Clock::time_point sent) {
  while (!recent_.empty() &&
         std::chrono::duration<double>(sent - recent_.front().sent).count() >
             detail::kLatestAnswer)
    recent_.pop_front();
  recent_.push_back({i, sent});
}

void Search::attempt(std::size_t i, std::optional<double> seconds) {
  const Combination& c = order_[i];
  configure(sensor_, c, seconds.value_or(c.timeoutSeconds));
  sensor_.Counter.fetch_add(1);
  // The fast pace announces its own sweep; going back over it is not progress.
  if (plan_.onAttempt && plan_.pace != SearchPace::Fast) {
    plan_.onAttempt(c.number, c.baudrate, c.parity, c.address);
  }

  // An answer that came after its own attempt's time-out, but before this request, is heard here
  // and followed up (not discarded with the line's stale input); the combination is asked then.
  for (int early = 0;; ++early) {
    // The fast pace listens for early answers itself, and goes back over them (FastPace.h).
    const bool listenFirst = plan_.pace != SearchPace::Fast && early < kMostEarlyAnswers;
    const Heard heard = detail::readIdentity(sensor_, listenFirst);
    if (heard.beforeRequest) {
      tryCombination(i, heard);
      if (ended_) return;
      configure(sensor_, c, heard.timeout);  // the attempt's own time-out, as it was set
      continue;
    }
    if (heard.requestSent) ++outcome_.attempts;
    remember(i, heard.sent);
    tryCombination(i, heard);
    followOverheard(i);
    return;
  }
}

// The answers the link kept while it waited for a quiet line or asked a read again: each
// sender is followed up like any answer; once the search has ended they are listed.
void Search::followOverheard(std::size_t i) {
  bool wentBack = false;  // once: what the going back hears garbled is its own
  for (int round = 0; round < kMostOverheardRounds; ++round) {
    const std::vector<Heard> kept = detail::overheard(sensor_);
    if (kept.empty()) return;
    std::set<int> followed;  // one follow-up per sender and round
    for (const Heard& heard : kept) {
      if (heard.slave == 0) {
        // Garbled bytes name nobody: the combinations asked just before are asked again. (The
        // fast pace's quick requests keep none: its sweep goes back over what they heard.)
        if (!ended_ && !wentBack) goBack(i, heard);
        wentBack = true;
        continue;
      }
      // A device handed over already at this line setting sent a late answer of its own.
      if (handedOverHere(i, heard.slave)) continue;
      // For the window an exception answer is a failed attempt, wherever it was heard.
      const bool worthIt = plan_.sortOutOthers || heard.code == 0;
      if (ended_) {
        noteNotSettled(i, heard);
      } else if (worthIt && followed.insert(heard.slave).second) {
        tryCombination(i, heard);
      }
    }
  }
}

// The combinations asked within detail::kLatestAnswer before the garbled bytes came, the latest
// first, each asked once more at its own time-out, where nothing of theirs was handed over yet.
// Not the slave whose request they answered at this line setting: its own garbled answer (a
// device that answers garbage) would only come again.
void Search::goBack(std::size_t i, const Heard& garbled) {
  const Combination& here = order_[i];
  const Clock::time_point heardAt = garbled.at;
  std::vector<std::size_t> back;
  for (auto tried = recent_.rbegin(); tried != recent_.rend(); ++tried) {
    if (std::chrono::duration<double>(heardAt - tried->sent).count() > detail::kLatestAnswer) break;
    const Combination& c = order_[tried->index];
    const bool answeredHere =
        c.address == garbled.asked && c.baudrate == here.baudrate && c.parity == here.parity;
    if (answeredHere || tried->sent > heardAt || handedOver_.contains(tried->index)) continue;
    if (std::find(back.begin(), back.end(), tried->index) == back.end()) back.push_back(tried->index);
  }
  for (const std::size_t j : back) {
    if (ended_) return;
    const Combination& c = order_[j];
    configure(sensor_, c, c.timeoutSeconds);
    const Heard heard = detail::readIdentity(sensor_);
    remember(j, heard.sent);
    if (heard.what == Heard::What::Text || heard.what == Heard::What::Exception) {
      tryCombination(j, heard);
    }
  }
  if (!ended_) configure(sensor_, order_[i], order_[i].timeoutSeconds);
}

bool Search::handedOverHere(std::size_t i, int slave) const {
  const Combination& here = order_[i];
  return std::any_of(handedOver_.begin(), handedOver_.end(), [&](std::size_t j) {
    const Combination& c = order_[j];
    return c.address == slave && c.baudrate == here.baudrate && c.parity == here.parity;
  });
}

// The last combination of a line setting: before the settings change, what comes late is heard
// and followed up, as at the fast pace.
void Search::listenBeforeSettingsChange(std::size_t i) {
  if (detail::listen(sensor_, detail::kSettingsChange)) followOverheard(i);
}

// What the combination's identity read heard, followed up and handed over.
void Search::tryCombination(std::size_t i, const Heard& heard) {
  const Combination& c = order_[i];
  switch (heard.what) {
    case Heard::What::Nothing:
      return;
    case Heard::What::BadChecksum:
    case Heard::What::NotAFrame: {
      UnusableAnswer entry;
      entry.kind = heard.what == Heard::What::BadChecksum ? UnusableAnswer::Kind::BadChecksum
                                                          : UnusableAnswer::Kind::NotAFrame;
      entry.baudrate = c.baudrate;
      entry.parity = c.parity;
      entry.address = c.address;
      noteUnusable(entry);
      return;
    }
    case Heard::What::Exception:
      // For the window an exception answer is a failed attempt like any other.
      if (!plan_.sortOutOthers) return;
      break;
    case Heard::What::OtherSlave:
      // Where the link asked the read again it kept the other's answer: followed up there.
      if (!heard.overheard && !heard.beforeRequest) return;
      break;
    case Heard::What::Text:
      break;
  }
  auto settled = detail::followUp(sensor_, order_, recent_, i, heard);
  if (!settled && heard.what == Heard::What::Text) {
    // Heard once, never again, and no trace-back found another sender: its identity is handed
    // on from the combination that heard it, as the search does without any follow-up.
    configure(sensor_, c, c.timeoutSeconds);
    const std::size_t reported = outcome_.sensors.size() + outcome_.others.size();
    handOver(Settled{i, heard, c.timeoutSeconds, false, heard.seconds()});
    if (outcome_.sensors.size() + outcome_.others.size() > reported) handedOver_.insert(i);
    noteNotSettled(i, heard, false);  // listed all the same: its settings are not confirmed
    if (!ended_) configure(sensor_, c, c.timeoutSeconds);
    return;
  }
  if (!settled) {
    noteNotSettled(i, heard);
    configure(sensor_, c, c.timeoutSeconds);
    return;
  }
  // A device is handed over once, however often a late answer of its leads back to it.
  if (handedOver_.contains(settled->index)) {
    configure(sensor_, c, c.timeoutSeconds);
    return;
  }
  // While an answer traced back to an earlier combination is handed over, Counter shows that one.
  const bool elsewhere = settled->index != i;
  if (elsewhere) sensor_.Counter.store(static_cast<int>(settled->index) + 1);
  const std::size_t reported = outcome_.sensors.size() + outcome_.others.size();
  handOver(*settled);
  if (outcome_.sensors.size() + outcome_.others.size() > reported) handedOver_.insert(settled->index);
  if (elsewhere && !ended_) sensor_.Counter.store(static_cast<int>(i) + 1);
}

void Search::handOver(const Settled& settled) {
  const Heard& heard = settled.heard;
  if (heard.what == Heard::What::Exception) {
    if (!plan_.sortOutOthers) return;  // a failed attempt
    FoundDevice other = found(settled, FoundDevice::Kind::Other);
    other.answer = exceptionText(heard.code);
    reportOther(other);
    return;
  }
  if (heard.what != Heard::What::Text) return;

  sensor_.Device = heard.text;
  sensor_.writeLine(heard.text);
  if (plan_.sortOutOthers && familyOf(heard.text) == "Not identified") {
    FoundDevice other = found(settled, FoundDevice::Kind::Other);
    other.answer = heard.text;
    reportOther(other);
    return;
  }
  const std::string notesBefore = sensor_.Exceptionmessage.get();
  DetectedSettings detected;
  try {
    const detail::QuietGuard quiet(sensor_, true);
    MatchDDtoDevice(sensor_, plan_.companionFolder);
    detected = detectDeviceSetting(sensor_, list_StopBits);
  } catch (...) {
    // A hand-over failed: the next combination is the only fallback.
    return;
  }
  FoundDevice sensor = found(settled, FoundDevice::Kind::Sensor);
  const std::string notes = sensor_.Exceptionmessage.get();
  sensor.notes = notes.starts_with(notesBefore) ? notes.substr(notesBefore.size()) : notes;
  if (sensor.notes.find(kNoDDMatchedNote) == std::string::npos) sensor.dd = sensor_.DDLocation.get();
  sensor.byteOrderConfirmed = detected.byteOrderConfirmed;

  if (plan_.sortOutOthers && !isOneOfOurs(sensor, heard.text)) {
    // Another maker's device whose text happens to hold a capital V or D: its notes are not ours.
    sensor_.Exceptionmessage = notesBefore;
    sensor_.StopSearch.store(0, std::memory_order_release);
    FoundDevice other = found(settled, FoundDevice::Kind::Other);
    other.answer = heard.text;
    reportOther(other);
    return;
  }
  outcome_.sensors.push_back(sensor);
  if (plan_.onFound) plan_.onFound(sensor);
  if (!plan_.findAll) {
    outcome_.end = SearchOutcome::End::Found;
    ended_ = true;
    return;
  }
  // The detection raised the flag to hand its result over; the search goes on.
  sensor_.StopSearch.store(0, std::memory_order_release);
}

FoundDevice Search::found(const Settled& settled, FoundDevice::Kind kind) const {
  const Combination& c = order_[settled.index];
  FoundDevice device;
  device.kind = kind;
  device.combination = c.number;
  device.attempts = outcome_.attempts;
  device.late = settled.late;
  if (kind == FoundDevice::Kind::Sensor) {
    device.settings = sensor_.linkSettings();
    device.identity = sensor_.Device.get();
    device.family = familyOf(device.identity);
  } else {
    // Where the device answered; a detection run on it changed nothing of that.
    device.settings = sensor_.linkSettings();
    device.settings.MBadress = c.address;
    device.settings.baudrate = c.baudrate;
    device.settings.parity = c.parity;
    device.settings.stopbits = kSearchStopBits;
    device.settings.byteorder = kSearchByteOrder;
    device.settings.MBTimeout = settled.timeout;
  }
  return device;
}

void Search::reportOther(FoundDevice other) {
  outcome_.others.push_back(other);
  if (plan_.onFound) plan_.onFound(other);
}

// Alike entries are counted together; an unconfirmed answer is said on the record's output the
// first time.
void Search::noteUnusable(UnusableAnswer entry, bool say) {
  auto& list = outcome_.unusable;
  const auto same = std::find_if(list.begin(), list.end(), [&](const UnusableAnswer& known) {
    return known.kind == entry.kind && known.baudrate == entry.baudrate &&
           known.parity == entry.parity &&
           (entry.kind == UnusableAnswer::Kind::BadChecksum ||
            entry.kind == UnusableAnswer::Kind::NotAFrame ||
            (known.slave == entry.slave &&
             (entry.kind != UnusableAnswer::Kind::OtherSlave || known.address == entry.address)));
  });
  if (same != list.end()) {
    ++same->count;
    same->waited = std::max(same->waited, entry.waited);
    return;
  }
  if (entry.kind == UnusableAnswer::Kind::Unconfirmed && say) {
    sensor_.writeLine("Unconfirmed answer: slave " + std::to_string(entry.slave) + " at " +
                      std::to_string(entry.baudrate) + " baud, parity " + entry.parity +
                      " answered once and not again within " +
                      detail::millisecondsText(entry.waited) + ": " +
                      Text::escapeControl(entry.answer));
  }
  list.push_back(entry);
}

// An answer that passed its checksum but that no combination could be found to send again.
void Search::noteNotSettled(std::size_t i, const Heard& heard, bool say) {
  const Combination& c = order_[i];
  UnusableAnswer entry;
  entry.baudrate = c.baudrate;
  entry.parity = c.parity;
  entry.address = c.address;
  entry.slave = heard.slave;
  if (heard.what == Heard::What::OtherSlave) {
    entry.kind = UnusableAnswer::Kind::OtherSlave;
    // What a kept answer said, where it said something.
    if (heard.code != 0) entry.answer = exceptionText(heard.code);
    if (!heard.text.empty()) entry.answer = heard.text;
  } else {
    entry.kind = UnusableAnswer::Kind::Unconfirmed;
    entry.answer = heard.what == Heard::What::Exception ? exceptionText(heard.code) : heard.text;
    entry.waited = std::max(detail::kLongestTimeout, 2 * heard.timeout);
  }
  noteUnusable(entry, say);
}

}  // namespace

bool isOneOfOurs(const FoundDevice& found, const std::string& identityAsRead) {
  if (found.dd) return true;
  if (found.family != "NPX-K4" && found.family != "RTA05") return false;
  const auto holdsType = [&](const std::string& text) {
    return text.find(found.family) != std::string::npos;
  };
  if (holdsType(found.identity)) return true;
  // No byte order detected: the text may come in either character order.
  const bool detected = std::holds_alternative<int>(found.settings.byteorder);
  return !detected && (holdsType(identityAsRead) || holdsType(pairsExchanged(identityAsRead)));
}

std::string UnusableAnswer::text() const {
  const std::string line = " at " + std::to_string(baudrate) + "/" + parity;
  switch (kind) {
    case Kind::BadChecksum:
      return (count == 1 ? "an answer" : "answers") + std::string(" with a bad checksum") + line;
    case Kind::OtherSlave:
      return (count == 1 ? "an answer" : std::to_string(count) + " answers") + " from slave " +
             std::to_string(slave) + " to a request for " + std::to_string(address) + line;
    case Kind::NotAFrame:
      return "bytes that are no Modbus frame" + line;
    case Kind::Unconfirmed:
      return (count == 1 ? "an answer" : std::to_string(count) + " answers") + " from slave " +
             std::to_string(slave) + line + " could not be confirmed";
  }
  return {};
}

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
  return Search(sensor, plan).run();
}

}  // namespace SupportFunctions
