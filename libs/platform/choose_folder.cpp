#include "platform/choose_folder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace quonvel::platform {

namespace {

std::string errno_text(int error) { return std::strerror(error); }

}  // namespace

std::expected<std::optional<std::string>, std::string> choose_folder(const std::string& title,
                                                                     const std::string& start) {
  std::vector<std::string> args = {"zenity", "--file-selection", "--directory", "--title=" + title};
  // The trailing separator makes zenity open inside the folder rather than select it; the
  // option's "=" form keeps a folder beginning with "-" from reading as an option.
  if (!start.empty()) {
    args.push_back("--filename=" + (start.back() == '/' ? start : start + "/"));
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The dialog stays open while the user looks: it must not keep the session's sockets or a
  // library's pipe (SDL's D-Bus launcher, say) open for that long.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, "zenity", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return std::unexpected("zenity: " + errno_text(spawned));
  }
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno_text(errno));
  }
  if (!WIFEXITED(status)) return std::unexpected("zenity ended abnormally");
  switch (WEXITSTATUS(status)) {
    case 0:
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (text.empty()) return std::optional<std::string>();
      return std::optional<std::string>(std::move(text));
    case 1:
      return std::optional<std::string>();
    default:
      return std::unexpected("zenity exit status " + std::to_string(WEXITSTATUS(status)));
  }
}

}  // namespace quonvel::platform
