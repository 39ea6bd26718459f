// A day of sessions costs the program no more memory than the first few: each session's threads,
// buffers and decoder go with it. Twenty sessions, each ended by the customer, the picture
// shown in each; the resident size after the last is compared with the one after the second.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "viewer_driver.h"

namespace quonvel::e2e {
namespace {

// The process's resident size in KiB (VmRSS), 0 when it cannot be read.
long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

TEST_F(ViewerE2e, TwentySessionsEndedByTheCustomerLeaveTheMemoryOfTwo) {
  constexpr int kSessions = 20;
  std::vector<std::string> env;
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator sets freed blocks aside (its quarantine, 256 MB) to catch late
  // uses: they would pass for growth. Without it a freed block is used again, as the C
  // library's heap does, and what a session keeps after its end still shows.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                ":quarantine_size_mb=0");
#endif
  start_viewer(env);
  std::vector<long> after;  // KiB after each session, back on the sign-in card
  for (int n = 1; n <= kSessions; ++n) {
    sign_in(n);
    if (HasFatalFailure()) return;
    const Rect video = connect_first_pc(n);
    ASSERT_GT(video.w, 0) << "session " << n;
    ASSERT_TRUE(eventually([&] { return picture_moves(window_, video); }, 20s)) << "session " << n;
    const LogCursor log = log_mark();
    ASSERT_TRUE(testnet_->send_line("end PC-0001"));
    ASSERT_TRUE(log.wait_for(R"(agent PC-0001: session end \(command\))", 20s));
    ASSERT_TRUE(viewer_->wait_control("아이디", 30s)) << "session " << n;
    // The session's threads end on their own once their channels close: the figure is taken
    // once the resident size stopped falling for a second.
    long kib = resident_kib(viewer_->pid());
    for (auto until = Clock::now() + 10s; Clock::now() < until;) {
      std::this_thread::sleep_for(1s);
      const long now = resident_kib(viewer_->pid());
      if (now >= kib) break;
      kib = now;
    }
    after.push_back(kib);
  }
  std::printf("[memory] resident size after each session (MiB):");
  for (long kib : after) std::printf(" %.1f", static_cast<double>(kib) / 1024.0);
  std::printf("\n");
  // A session of the old program kept 1.7 to 2.5 MB: eighteen of them 30 MB and more. A few MB
  // cover the caches that fill once (fonts drawn, the renderer's textures at their sizes).
  constexpr long kAllowedKib = 8 * 1024;
  EXPECT_LE(after.back() - after[1], kAllowedKib)
      << "the resident size grew by " << (after.back() - after[1]) / 1024
      << " MiB from the second session to the last";
}

}  // namespace
}  // namespace quonvel::e2e
