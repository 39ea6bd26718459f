#pragma once
// quonvel-testnet as a child process for end-to-end tests: started with its own state folder
// and a home of its own (so anything it wrote elsewhere would show), its log read line by line
// on a thread of the test.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace quonvel::e2e {

class TestnetProcess {
 public:
  // `root` must be an empty folder; the service gets root/state, its home is root/home.
  TestnetProcess(std::filesystem::path root, std::vector<std::string> extra_args);
  ~TestnetProcess();  // kills the child if it still runs

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The first submatch of the `nth` log line matching `pattern` (waiting up to `limit`), counting
  // from the line numbered `from` (a line_count() taken before the action waited for).
  std::optional<std::string> wait_for(const std::string& pattern, std::chrono::milliseconds limit,
                                      int nth = 1, std::size_t from = 0);
  std::string log() const;
  // The lines logged so far.
  std::size_t line_count() const;
  // The log from the line numbered `from` on.
  std::string log_from(std::size_t from) const;
  // Writes a line to the service's standard input (its commands, such as "end PC-0001").
  bool send_line(const std::string& line);

  // SIGTERM, then the exit status (nullopt when it did not exit within `limit`).
  std::optional<int> terminate(std::chrono::milliseconds limit);

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path state_dir() const { return root_ / "state"; }
  std::filesystem::path home_dir() const { return root_ / "home"; }

 private:
  void read_log(int fd);

  std::filesystem::path root_;
  pid_t pid_ = -1;
  int input_fd_ = -1;  // the write end of the service's standard input
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool eof_ = false;
};

}  // namespace quonvel::e2e
