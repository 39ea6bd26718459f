/*
 * Lists the threads of this process from /proc/self/task, reading each thread's comm file for its
 * name and its status file for its context-switch counters. thread_names counts threads per name,
 * and thread_wakeups adds up voluntary and involuntary switches for one name. settled_wakeups
 * polls that sum until it stops changing.
 */
#include "base/testing/thread_names.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace quonvel::base::testing {

std::map<std::string, int> thread_names() {
  std::map<std::string, int> names;
  std::error_code ec;
  // The error_code overloads end the loop on an error instead of throwing.
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // A thread that ends while the folder is read leaves no name behind.
    std::ifstream comm(it->path() / "comm");
    std::string name;
    // getline drops the newline that ends the name in comm.
    if (std::getline(comm, name)) ++names[name];
  }
  return names;
}

int threads_named(const std::string& name) {
  const auto names = thread_names();
  const auto it = names.find(name);
  return it == names.end() ? 0 : it->second;
}

std::uint64_t thread_wakeups(const std::string& name) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::ifstream comm(it->path() / "comm");
    std::string thread;
    if (!std::getline(comm, thread) || thread != name) continue;
    std::ifstream status(it->path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:") ||
          line.starts_with("nonvoluntary_ctxt_switches:")) {
        // stoull skips the whitespace that follows the colon.
        total += std::stoull(line.substr(line.find(':') + 1));
      }
    }
  }
  return total;
}

std::uint64_t settled_wakeups(const std::string& name) {
  std::uint64_t seen = thread_wakeups(name);
  // 50 polls of 200 ms are the 10-second limit; the last sum is returned even if it never settled.
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::uint64_t now = thread_wakeups(name);
    if (now == seen) break;
    seen = now;
  }
  return seen;
}

}  // namespace quonvel::base::testing
