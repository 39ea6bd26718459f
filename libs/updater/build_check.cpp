#include "updater/build_check.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "updater/build_settings.h"
#include "updater/os_helpers.h"
#include "updater/update_check.h"

extern char** environ;

namespace quonvel::updater {

namespace {

using Clock = std::chrono::steady_clock;

// More than a stamp line is not a stamp; what follows is not read.
constexpr std::size_t kAnswerLimit = 64;

struct Spawned {
  pid_t pid = -1;
  int out = -1;  // read end of the child's standard output
};

std::expected<Spawned, int> spawn_with_flag(const std::filesystem::path& file) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string arg0 = file.string(), arg1(kBuildStampFlag);
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = -1;
  int rc = 0;
  // The file was open for writing a moment ago: a child another thread forked in that moment
  // may still hold that descriptor until its own exec, which makes the start fail with ETXTBSY.
  for (int attempt = 0; attempt < 20; ++attempt) {
    rc = ::posix_spawn(&pid, file.c_str(), &actions, nullptr, argv, environ);
    if (rc != ETXTBSY) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::unexpected(rc);
  }
  return Spawned{pid, fds[0]};
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads the child's answer until it closes its output, the limit or the deadline. False when the
// deadline passed first.
bool read_answer(int fd, Clock::time_point deadline, std::string& answer) {
  char buffer[kAnswerLimit + 1];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    answer.append(buffer, static_cast<std::size_t>(n));
    if (answer.size() > kAnswerLimit) return true;
  }
}

// Waits for the child's end until the deadline; kills it after that. The wait status, or none
// when it had to be killed.
std::optional<int> wait_until(pid_t pid, Clock::time_point deadline) {
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return std::nullopt;
}

}  // namespace

bool build_stamp_asked(const std::vector<std::string>& args) {
  return args.size() == 2 && args[1] == kBuildStampFlag;
}

int print_build_stamp() {
  std::string line = fmt::format("{}\n", build_stamp());
  std::fwrite(line.data(), 1, line.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

std::expected<void, std::string> check_new_build(const std::filesystem::path& file,
                                                 StampRange range,
                                                 std::chrono::milliseconds timeout) {
  auto failed = [&](std::string why) {
    return std::unexpected(fmt::format("{} 시험 실행 실패: {}", file.string(), why));
  };
  const auto deadline = Clock::now() + timeout;
  auto spawned = spawn_with_flag(file);
  if (!spawned) return failed(os_error_text(spawned.error()));
  std::string answer;
  const bool in_time = read_answer(spawned->out, deadline, answer);
  ::close(spawned->out);
  // Past the deadline or talking too much: it is not waited for any longer.
  auto status =
      wait_until(spawned->pid, in_time && answer.size() <= kAnswerLimit ? deadline : Clock::now());
  if (!status) {
    if (answer.size() > kAnswerLimit) return failed("빌드 시각 대신 다른 출력");
    return failed(fmt::format("{}초 안에 끝나지 않음", (timeout.count() + 999) / 1000));
  }
  if (WIFSIGNALED(*status)) return failed(fmt::format("신호 {}로 끝남", WTERMSIG(*status)));
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    return failed(fmt::format("종료 코드 {}", WEXITSTATUS(*status)));
  }
  std::string_view line = answer;
  if (!line.ends_with('\n')) return failed("빌드 시각을 알리지 않음");
  line.remove_suffix(1);
  const std::uint64_t stamp = build_stamp_value(line);
  if (stamp == 0) return failed("빌드 시각을 알리지 않음");
  if (stamp < range.not_before || stamp > range.not_after) {
    return failed(fmt::format("빌드 시각 {}이 목록과 맞지 않음({}~{})", stamp, range.not_before,
                              range.not_after));
  }
  return {};
}

}  // namespace quonvel::updater
