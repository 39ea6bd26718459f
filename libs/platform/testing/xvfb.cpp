#include "platform/testing/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace quonvel::platform::testing {

Xvfb::Xvfb(int width, int height) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "pipe";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's end must survive exec: dup it onto a fixed descriptor without CLOEXEC.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The server lives as long as the test: it must not keep any other descriptor of ours open.
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> args = {"Xvfb",     "-displayfd", "3",         "-screen",
                                   "0",        screen,       "-nolisten", "tcp",
                                   "-noreset", "+extension", "GLX"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    pid_ = -1;
    close(fds[0]);
    error_ = "Xvfb could not be started";
    return;
  }
  // The server takes well under a second of CPU to start, but on a loaded 2-core machine, with
  // other tests' servers and viewers on the same cores, its start took more than 10 s: the wait
  // only guards against a server that never comes up.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[32];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
    if (number.find('\n') != std::string::npos) break;
  }
  close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
  if (number.empty()) {
    error_ = "Xvfb did not report a display";
    return;
  }
  display_ = ":" + number;
  ::setenv("DISPLAY", display_.c_str(), 1);
  // A desktop session has a D-Bus session bus; this display has none. With a display and no
  // bus address, libdbus's first connection (SDL's start-up asks for one) forks a bus launcher
  // from whichever thread asked and reads its pipe to the end. In a sanitizer build that child
  // can stop forever on an allocator lock another thread held at the fork, and the asking
  // thread (the session's audio thread) waits with it. An address libdbus refuses at once
  // keeps every test process from forking one; a bus the caller already names is kept.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

}  // namespace quonvel::platform::testing
