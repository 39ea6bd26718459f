#pragma once
// The calling thread's scheduling attributes as the kernel's sched_getattr and sched_setattr
// take them. glibc (before 2.41) has no wrappers, and the kernel's header for the structure
// clashes with glibc's <sched.h>, so the layout is written out here.

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace quonvel::base {

// struct sched_attr of <linux/sched/types.h>, with the utilisation clamps (56 bytes).
struct SchedAttr {
  std::uint32_t size = sizeof(SchedAttr);
  std::uint32_t sched_policy = 0;
  std::uint64_t sched_flags = 0;
  std::int32_t sched_nice = 0;
  std::uint32_t sched_priority = 0;
  // For the normal policies (kernels from 6.12 on): the length of the thread's turn, in ns.
  std::uint64_t sched_runtime = 0;
  std::uint64_t sched_deadline = 0;
  std::uint64_t sched_period = 0;
  std::uint32_t sched_util_min = 0;
  std::uint32_t sched_util_max = 0;
};
static_assert(sizeof(SchedAttr) == 56);

// SCHED_FLAG_RESET_ON_FORK: threads the caller starts later get the default settings.
inline constexpr std::uint64_t kSchedFlagResetOnFork = 0x01;

inline bool read_sched_attr(SchedAttr& attr) {
  return ::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) == 0;
}

inline bool write_sched_attr(SchedAttr attr) {
  attr.size = sizeof attr;
  return ::syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

}  // namespace quonvel::base
