#include "platform/testing/xclip.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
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

std::optional<std::string> xclip_paste(const std::string& target) {
  auto r = base::testing::run_tool({"xclip", "-selection", "clipboard", "-t", target, "-o"});
  if (r.exit_code != 0) return std::nullopt;
  return std::move(r.out);
}

}  // namespace quonvel::platform::testing
