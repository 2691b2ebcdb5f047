#pragma once
// The sensor's end of a pseudo-terminal. The scanner opens the slave device like a serial port;
// the sensor reads and writes the master side and learns the scanner's line settings from it.

#include <string>

#include "sim/Config.h"

namespace Sim {

class PtyLine {
 public:
  // Opens the pty in raw mode; throws std::system_error.
  PtyLine();
  ~PtyLine();
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  // The master side, non-blocking: bytes a scanner does not take are lost, as on a wire.
  int fd() const { return master_; }
  const std::string& devicePath() const { return path_; }

  // The settings the scanner last gave its end of the line.
  LineState state() const;
  // Sets a flag that means nothing in raw mode, so that the scanner's next configuration of the
  // line always changes something: on a pty the kernel drops PARENB, and setting the same even
  // or odd parity again would otherwise read back unchanged and be refused as invalid.
  void markLine() const;

  // Marks the link at `link` (a symlink just made to this pty) as made by this line's sensor,
  // or takes the mark off again. The mark lasts while this object lives, and the kernel drops it
  // when the process ends in any way.
  void markLink(const std::string& link) const;
  void unmarkLink(const std::string& link) const;

 private:
  int master_ = -1;
  int slave_ = -1;  // held open so that the master never sees a hang-up between scanners
  std::string path_;
};

// True when the symlink `link` names a pty whose sensor (of this process or another) made that
// very link and is still running. A link whose sensor is gone is stale, even when its pty number
// has since been given to another pty or another sensor. The marks are open-file-description
// locks on single bytes of the pty's slave side (one byte for the link, chosen from its device
// and inode number); they are independent of the flock() a scanner claims its port with.
bool linkOfRunningSensor(const std::string& link);

int baudFromSpeed(unsigned speed);
bool isSupportedBaudrate(int baudrate);

}  // namespace Sim
