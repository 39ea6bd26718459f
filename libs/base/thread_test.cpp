#include "base/thread.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/sched_attr.h"

namespace quonvel::base {
namespace {

using std::chrono::microseconds;

SchedAttr current_attr() {
  SchedAttr attr{};
  EXPECT_TRUE(read_sched_attr(attr));
  return attr;
}

// Each case runs on a thread of its own, so the test program's threads keep their settings.
template <typename Fn>
void on_new_thread(Fn fn) {
  std::thread(fn).join();
}

TEST(ShortTurns, KeepsTheNiceValueAndLeavesLaterThreadsTheDefaultTurn) {
  on_new_thread([] {
    // A user who started the program at a lower priority keeps it: the request must not write
    // the default nice value back (which, unprivileged, the kernel would refuse outright).
    ASSERT_EQ(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 5), 0);
    const SchedAttr before = current_attr();

    ASSERT_TRUE(ask_for_short_turns(microseconds(300)));

    const SchedAttr after = current_attr();
    EXPECT_EQ(after.sched_policy, static_cast<std::uint32_t>(SCHED_OTHER));
    EXPECT_EQ(after.sched_nice, 5);
    // Kernels before 6.12 report no turn length (0) and ignore the request.
    if (before.sched_runtime == 0) GTEST_SKIP() << "this kernel has no per-thread turn length";
    EXPECT_EQ(after.sched_runtime, 300'000u);

    // A worker started afterwards (a decoder's, say) does long work: the default turn again.
    SchedAttr child{};
    on_new_thread([&] { child = current_attr(); });
    EXPECT_EQ(child.sched_runtime, before.sched_runtime);
    EXPECT_EQ(child.sched_policy, static_cast<std::uint32_t>(SCHED_OTHER));
    EXPECT_EQ(child.sched_nice, 5);
  });
}

TEST(ShortTurns, LeavesAThreadOfAnotherPolicyAlone) {
  on_new_thread([] {
    // The idle policy is a user's choice (or a background job's); it is not turned into the
    // normal one.
    sched_param param{};
    ASSERT_EQ(::sched_setscheduler(0, SCHED_IDLE, &param), 0);
    const SchedAttr before = current_attr();

    EXPECT_FALSE(ask_for_short_turns(microseconds(300)));

    const SchedAttr after = current_attr();
    EXPECT_EQ(after.sched_policy, static_cast<std::uint32_t>(SCHED_IDLE));
    EXPECT_EQ(after.sched_runtime, before.sched_runtime);
  });
}

}  // namespace
}  // namespace quonvel::base
