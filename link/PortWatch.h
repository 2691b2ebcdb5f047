#pragma once
// The serial ports present, for a caller that asks many times a second: the window refreshes its
// drop-down on every pass of its loop, ten times a second.
//
// On Linux the list is walked again only after the device folder /dev changed; between changes
// the list of the last walk is returned as it is. An inotify watch on /dev reports every node
// that the kernel (devtmpfs) or udev creates, removes or renames there. A port counts only with
// its node (TtyClass.h), and the kernel creates the node of a new port after listing it in the
// tty class and removes it before the class entry, so the node's event is the moment the port
// comes or goes. Why not the other ways of hearing about ports:
// - /sys/class/tty: sysfs sends no inotify events for devices that the kernel adds or removes, so
//   a watch there stays silent;
// - a udev monitor: it needs libudev, and a running udev daemon to hear anything, which
//   containers and small systems lack; devtmpfs makes the node with or without udev.
// Where the watch cannot be had (no inotify, no such folder, no watches left) or once it is lost
// (the folder removed or unmounted), every call walks the list afresh, as getComport does. Lost
// events (a full queue) count as a change. On other platforms every call is getComport.
//
// Not seen until the next node changes: an 8250 port whose UART type is set afterwards (setserial)
// or a class entry that comes without a node of its own.
//
// One thread at a time. The watch holds one descriptor of its own (not a port) and opens no port.

#include <filesystem>
#include <string>
#include <vector>

namespace Modbus {

class PortWatch {
 public:
  // The folders to watch and walk; the defaults are the system's.
  struct Places {
    std::filesystem::path devices;
    std::filesystem::path ttyClass;
  };

  PortWatch();
  explicit PortWatch(Places places);
  ~PortWatch();
  PortWatch(const PortWatch&) = delete;
  PortWatch& operator=(const PortWatch&) = delete;

  // True while changes come from the watch; false when every call walks the list.
  bool watching() const noexcept { return descriptor_ != -1; }

 private:
  friend std::vector<std::string> getComport(PortWatch& watch);

  std::vector<std::string> ports();
  std::vector<std::string> walk() const;
  bool changed();
  void stopWatching() noexcept;

  Places places_;
  int descriptor_ = -1;
  bool stale_ = true;
  std::vector<std::string> ports_;
};

// Device names of the serial ports present, as getComport() gives them at this moment, kept by
// `watch` between changes.
std::vector<std::string> getComport(PortWatch& watch);

}  // namespace Modbus
