#pragma once
// The sensor's end of a pseudo-terminal. The scanner opens the slave device like a serial port;
// the sensor reads and writes the master side and learns the scanner's line settings from it.

#include <string>

namespace Sim {

struct LineState {
  int baudrate = 0;  // 0 when the speed is not a standard one
  char parity = 'N';
};

class PtyLine {
 public:
  PtyLine();  // opens the pty in raw mode; throws std::system_error
  ~PtyLine();
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  int fd() const { return master_; }
  const std::string& devicePath() const { return path_; }

  // The settings the scanner last gave its end of the line.
  LineState state() const;
  // Sets a flag that means nothing in raw mode, so that the scanner's next configuration of the
  // line always changes something: on a pty the kernel drops PARENB, and setting the same even
  // or odd parity again would otherwise read back unchanged and be refused as invalid.
  void markLine() const;

 private:
  int master_ = -1;
  int slave_ = -1;  // held open so that the master never sees a hang-up between scanners
  std::string path_;
};

int baudFromSpeed(unsigned speed);
bool isSupportedBaudrate(int baudrate);

}  // namespace Sim
