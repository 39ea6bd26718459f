/*
 * Runs quonvel-testnet through posix_spawn, with its standard output piped to a reader thread and
 * its standard input kept open for send_line. The reader splits the output into lines in lines_,
 * under mutex_, and signals changed_ for each one. wait_for and the log accessors read that shared
 * vector under the same lock. Both the destructor and terminate reap the child before joining the
 * reader, because the reader only stops at end of file on the pipe.
 */
#include "testnet_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace quonvel::e2e {

namespace fs = std::filesystem;

TestnetProcess::TestnetProcess(fs::path root, std::vector<std::string> extra_args)
    : root_(std::move(root)) {
  fs::create_directories(home_dir());
  std::vector<std::string> args{QUONVEL_TESTNET_EXE, "--state-dir", state_dir().string(), "--seed",
                                "7"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());

  // The parent's environment, with every folder the service could write to moved to its home.
  std::vector<std::string> env;
  // XDG_ and QUONVEL_CA_FILE entries are dropped and not put back; only HOME and TMPDIR are
  // replaced, and both point at the home folder.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v(*e);
    if (v.starts_with("HOME=") || v.starts_with("XDG_") || v.starts_with("TMPDIR=") ||
        v.starts_with("QUONVEL_CA_FILE=")) {
      continue;
    }
    env.emplace_back(v);
  }
  env.push_back("HOME=" + home_dir().string());
  env.push_back("TMPDIR=" + home_dir().string());

  int pipe_fds[2];
  // When a pipe or the spawn fails, the constructor returns with pid_ still -1, so started() is
  // false and the destructor kills nothing.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  int input_fds[2];
  if (::pipe2(input_fds, O_CLOEXEC) != 0) return;
  input_fd_ = input_fds[1];
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, input_fds[0], STDIN_FILENO);
  // The service lives as long as the test: it must not keep any other descriptor of ours open.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, QUONVEL_TESTNET_EXE, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  ::close(input_fds[0]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return;
  }
  pid_ = pid;
  // The thread takes ownership of the read end and closes it when reading ends.
  reader_ = std::thread([this, fd = pipe_fds[0]] { read_log(fd); });
}

TestnetProcess::~TestnetProcess() {
  // Killing and reaping the child before join lets the pipe close, so the reader's read returns 0
  // and join can finish.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
  if (input_fd_ >= 0) ::close(input_fd_);
}

bool TestnetProcess::send_line(const std::string& line) {
  const std::string text = line + "\n";
  return input_fd_ >= 0 &&
         ::write(input_fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void TestnetProcess::read_log(int fd) {
  std::string pending;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A final piece of output with no newline is never added to lines_.
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::lock_guard lock(mutex_);
      lines_.push_back(pending.substr(0, nl));
      pending.erase(0, nl + 1);
      changed_.notify_all();
    }
  }
  ::close(fd);
  std::lock_guard lock(mutex_);
  eof_ = true;
  changed_.notify_all();
}

// Returns capture group 1 when the pattern has one, else the whole match. For example, with lines
// "a", "x1", "x2", the pattern "x(\d)" and nth 2, it yields "2".
std::optional<std::string> TestnetProcess::wait_for(const std::string& pattern,
                                                    std::chrono::milliseconds limit, int nth,
                                                    std::size_t from) {
  int matched = 0;
  std::regex re(pattern);
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mutex_);
  std::size_t seen = from;
  for (;;) {
    // seen and matched persist across wakeups, so each line is tested once and matches keep
    // counting.
    for (; seen < lines_.size(); ++seen) {
      std::smatch m;
      if (std::regex_search(lines_[seen], m, re) && ++matched == nth) {
        return m.size() > 1 ? m[1].str() : m[0].str();
      }
    }
    if (eof_) return std::nullopt;
    // A timed-out wait returns only when no new lines arrived. Lines that came during the wait are
    // scanned first, and then the expired deadline ends the next wait.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && seen >= lines_.size()) {
      return std::nullopt;
    }
  }
}

std::string TestnetProcess::log() const { return log_from(0); }

std::size_t TestnetProcess::line_count() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

std::string TestnetProcess::log_from(std::size_t from) const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (std::size_t i = from; i < lines_.size(); ++i) out += lines_[i] + "\n";
  return out;
}

std::optional<int> TestnetProcess::terminate(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  ::kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      if (reader_.joinable()) reader_.join();
      // A child ended by a signal gives 128 plus the signal number, so SIGKILL (9) gives 137. On a
      // timeout pid_ is kept, so the destructor still kills the child.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace quonvel::e2e
