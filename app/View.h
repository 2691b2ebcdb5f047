#pragma once
// The operations the event loop needs of a window, apart from the toolkit: read the next event,
// update elements by key, restore, disable, enable, close.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace GUI {

// The event name a read gives when its time-out passed without user input.
inline constexpr const char* kTimeoutEvent = "__TIMEOUT__";

struct Event {
  // A button's key, a menu entry without its "&", kTimeoutEvent; empty when the user closed the
  // window.
  std::optional<std::string> name;
  // Current values of the text elements and drop-downs by key (a drop-down: its current text).
  std::map<std::string, std::string> values;

  bool is(const char* eventName) const { return name && *name == eventName; }
  bool closed() const { return !name || *name == "Exit"; }
};

class View {
 public:
  virtual ~View() = default;
  // Waits for the next event, at most `timeoutMs` milliseconds; without a time-out it waits until
  // one comes.
  virtual Event read(std::optional<int> timeoutMs) = 0;
  virtual void update(const std::string& key, const std::string& text) = 0;
  // A drop-down's list of entries; its displayed text stays as it is.
  virtual void updateEntries(const std::string& key, const std::vector<std::string>& entries) = 0;
  virtual void updateBar(const std::string& key, int count) = 0;
  virtual void normal() = 0;  // out of minimised or maximised state
  virtual void disable() = 0;
  virtual void enable() = 0;
  virtual void close() = 0;
};

}  // namespace GUI
