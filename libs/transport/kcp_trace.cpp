/*
 * Appends timestamped trace lines to a per-process file in the QUONVEL_KCP_TRACE folder, which is
 * opened once on first use. One mutex serializes every write, and each line is flushed at once.
 */
#include "transport/kcp_trace.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace quonvel::transport {

namespace {

std::FILE* trace_file() {
  static std::FILE* file = []() -> std::FILE* {
    const char* dir = std::getenv("QUONVEL_KCP_TRACE");
    if (dir == nullptr || *dir == '\0') return nullptr;
    const std::string path = fmt::format("{}/kcp_{}.txt", dir, ::getpid());
    // The file is opened only once. If that open fails, the pointer stays null, so every later
    // line is dropped at the null check.
    return std::fopen(path.c_str(), "ae");
  }();
  return file;
}

}  // namespace

bool kcp_trace_on() {
  static const bool on = std::getenv("QUONVEL_KCP_TRACE") != nullptr;
  return on;
}

void kcp_trace_line(std::string_view text) {
  if (!kcp_trace_on()) return;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  char name[32] = "?";
  (void)::pthread_getname_np(::pthread_self(), name, sizeof name);
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::FILE* file = trace_file();
  if (file == nullptr) return;
  // Prints milliseconds, then the sub-millisecond nanoseconds: tv_sec=5 with tv_nsec=123456789
  // prints 5123.456789.
  fmt::print(file, "{}.{:06d} {} {}: {}\n", now.tv_sec * 1000 + now.tv_nsec / 1'000'000,
             static_cast<int>(now.tv_nsec % 1'000'000), ::getpid(), name, text);
  std::fflush(file);
}

}  // namespace quonvel::transport
