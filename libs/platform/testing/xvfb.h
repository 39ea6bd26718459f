#pragma once
// A private X server for tests that need a real window: Xvfb on a display number it picks
// itself (-displayfd), so parallel test processes never collide. DISPLAY is set for this
// process while the server lives, and a D-Bus session address that refuses at once unless one
// is set already (the display has no bus to go with it).

#include <sys/types.h>

#include <string>

namespace quonvel::platform::testing {

class Xvfb {
 public:
  // Starts the server; ok() tells whether it came up.
  Xvfb(int width = 1600, int height = 1000);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool ok() const { return pid_ > 0 && !display_.empty(); }
  const std::string& display() const { return display_; }
  const std::string& error() const { return error_; }
  // The server's process (a test ends it under a program to see the display go away).
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};

}  // namespace quonvel::platform::testing
