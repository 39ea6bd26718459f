#include "platform/testing/xclip.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <thread>
#include <vector>

#include "base/testing/run_tool.h"

extern char** environ;

namespace quonvel::platform::testing {

bool xclip_copy_file(const std::string& target, const std::filesystem::path& file) {
  // Not run_tool: the forked server would hold its output pipe open for as long as it serves.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The server lives until another program copies, often past the test's session: any of our
  // descriptors it kept (a library's pipe to a helper it is starting, say SDL's D-Bus launcher)
  // would leave whoever waits for that pipe's end waiting as long.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<std::string> args = {"xclip", "-selection", "clipboard",  "-t",
                                   target,  "-i",         file.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "xclip", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

XclipCopyReady::XclipCopyReady(const std::string& target) {
  // A socket pair rather than a pipe: a write to an xclip that died fails instead of raising
  // SIGPIPE in the test.
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // As in xclip_copy_file: the forked server keeps none of our descriptors.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<std::string> args = {"xclip", "-selection", "clipboard", "-t", target, "-i"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "xclip", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[0]);
  if (rc != 0) {
    ::close(ends[1]);
    return;
  }
  pid_ = pid;
  input_ = ends[1];
}

XclipCopyReady::~XclipCopyReady() {
  if (input_ >= 0) ::close(input_);
  if (pid_ > 0) {
    // Never handed its bytes: it would copy nothing, and is not left to do so.
    ::kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

bool XclipCopyReady::wait_ready(std::chrono::milliseconds limit) const {
  if (pid_ <= 0) return false;
  // The system call it sleeps in: read (0 on x86-64) from descriptor 0.
  const std::string syscall_file = "/proc/" + std::to_string(pid_) + "/syscall";
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::ifstream in(syscall_file);
    std::string number, fd;
    if (in >> number >> fd && number == "0" && fd == "0x0") return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool XclipCopyReady::copy(std::string_view bytes) {
  if (pid_ <= 0 || input_ < 0) return false;
  bool written = true;
  for (std::size_t done = 0; written && done < bytes.size();) {
    const ssize_t n = ::send(input_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<std::size_t>(n);
  }
  ::close(input_);
  input_ = -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<std::string> xclip_paste(const std::string& target) {
  auto r = base::testing::run_tool({"xclip", "-selection", "clipboard", "-t", target, "-o"});
  if (r.exit_code != 0) return std::nullopt;
  return std::move(r.out);
}

}  // namespace quonvel::platform::testing
