#include "base/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <thread>

#include <fmt/format.h>

#include "base/diag.h"
#include "base/sched_attr.h"

namespace quonvel::base {

void spawn_detached(std::string name, std::function<void()> fn) {
  spawn_joinable(std::move(name), std::move(fn)).detach();
}

std::thread spawn_joinable(std::string name, std::function<void()> fn) {
  return std::thread([name = std::move(name), fn = std::move(fn)] {
    if (!name.empty()) {
      std::string short_name = name.substr(0, 15);
      ::pthread_setname_np(::pthread_self(), short_name.c_str());
    }
    std::string label = name.empty() ? std::string("<unnamed>") : name;
    try {
      fn();
    } catch (const std::exception& e) {
      write_panic_file(fmt::format("thread '{}' panicked: {}", label, e.what()));
      fmt::print(stderr, "thread '{}' panicked: {}\n", label, e.what());
    } catch (...) {
      write_panic_file(fmt::format("thread '{}' panicked: unknown exception", label));
      fmt::print(stderr, "thread '{}' panicked: unknown exception\n", label);
    }
  });
}

bool ask_for_short_turns(std::chrono::microseconds turn) {
  SchedAttr attr{};
  if (!read_sched_attr(attr)) return false;
  if (attr.sched_policy != SCHED_OTHER && attr.sched_policy != SCHED_BATCH) return false;
  // The nice value is written too, so it is passed back unchanged; raising it back after a user
  // lowered the program's priority would need a privilege. The runtime is the turn the fair
  // scheduler gives the thread; reset-on-fork keeps it from threads this one starts (a
  // decoder's workers, say), which do long work and need no head start.
  attr.sched_flags = kSchedFlagResetOnFork;
  attr.sched_runtime = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(turn).count());
  attr.sched_deadline = 0;
  attr.sched_period = 0;
  return write_sched_attr(attr);
}

}  // namespace quonvel::base
