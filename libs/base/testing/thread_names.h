#pragma once
// The threads of this process as the system lists them, for tests that check which worker
// threads run or have ended. Names are cut to 15 bytes, as the kernel keeps them.

#include <cstdint>
#include <map>
#include <string>

namespace quonvel::base::testing {

// How many threads of this process carry each name.
std::map<std::string, int> thread_names();

// Threads of this process named `name`.
int threads_named(const std::string& name);

// The context switches so far of the threads of this process named `name`, added up: how often
// they woke. A thread that sleeps in a wait without a period adds nothing, however loaded the
// machine is; one that wakes on a timer adds one or more each time.
std::uint64_t thread_wakeups(const std::string& name);

// Waits until those threads have not woken for 200 ms (10 s at most, for a thread that never
// settles), so a test watches them after their start; their wake-ups then.
std::uint64_t settled_wakeups(const std::string& name);

}  // namespace quonvel::base::testing
