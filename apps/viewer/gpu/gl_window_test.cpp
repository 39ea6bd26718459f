/*
 * Tests the start-up's graphics fallback, swap-interval choice and failure prompt with injected
 * callbacks and temporary files, so no real window or driver is needed. Each fake records the
 * arguments it was called with, and each case then checks that call order, the result and the
 * exact text written to the error stream.
 */
#include "viewer/gpu/gl_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace quonvel::viewer::gpu {
namespace {

// The stream was just written, so its position is at its end; rewinding first lets the 512-byte
// chunk loop read everything until fread returns 0.
std::string read_all(std::FILE* f) {
  std::rewind(f);
  std::string out;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  return out;
}

TEST(GlFallback, DefaultDriverThenSoftwareThenTheFailureMessage) {
  struct Case {
    const char* name;
    bool first_ok, second_ok;
    std::vector<bool> attempts;  // the `software` argument of each attempt
    bool opened;
    std::string err;
  } cases[] = {
      {"driver works", true, false, {false}, true, ""},
      {"software works", false, true, {false, true}, true, kSoftwareFallbackText},
      {"nothing works",
       false,
       false,
       {false, true},
       false,
       std::string(kSoftwareFallbackText) + kNoAdapterText},
  };
  for (const auto& c : cases) {
    std::vector<bool> attempts;
    std::FILE* err = std::tmpfile();
    const auto w = open_with_fallback(
        [&](bool software) -> std::expected<GlWindow, std::string> {
          attempts.push_back(software);
          // A successful attempt records which driver made it, so the check below can compare it
          // with the last attempt made.
          if (software ? c.second_ok : c.first_ok) return GlWindow{nullptr, nullptr, software};
          return std::unexpected("no context");
        },
        err);
    EXPECT_EQ(w.has_value(), c.opened) << c.name;
    if (w) EXPECT_EQ(w->software, attempts.back()) << c.name;
    EXPECT_EQ(attempts, c.attempts) << c.name;
    EXPECT_EQ(read_all(err), c.err) << c.name;
    std::fclose(err);
  }
}

TEST(SwapInterval, AdaptiveThenPlainVerticalSyncThenNone) {
  struct Case {
    std::vector<int> accepted;
    std::vector<int> asked;
    int chosen;
  } cases[] = {
      {{-1, 1, 0}, {-1}, -1},
      {{1, 0}, {-1, 1}, 1},
      {{0}, {-1, 1, 0}, 0},
  };
  for (const Case& c : cases) {
    std::vector<int> asked;
    const int chosen = choose_swap_interval([&](int interval) {
      asked.push_back(interval);
      // Returns 0 for success, like SDL_GL_SetSwapInterval. For the case accepting {1, 0}, -1 is
      // refused, then 1 is accepted, so only {-1, 1} are asked.
      return std::find(c.accepted.begin(), c.accepted.end(), interval) != c.accepted.end() ? 0 : -1;
    });
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_EQ(asked, c.asked);
  }
}

// The renderer could not be made: the message names the error, the prompt follows, exactly one
// line is read (the operator's Enter), and the program is to end with code 1.
TEST(GpuFailure, RendererFailureIsReportedThenWaitsForEnter) {
  for (const char* input : {"\nnot read\n", "anything\nnot read\n", ""}) {
    std::FILE* err = std::tmpfile();
    std::istringstream in(input);
    EXPECT_EQ(report_renderer_failure("GL 3.3 context: no", err, in), 1);
    EXPECT_EQ(read_all(err),
              "❌ 그래픽 장치 초기화 실패: GL 3.3 context: no\n그래픽 드라이버를 업데이트해 "
              "주세요.\n\n종료하려면 Enter...\n");
    std::string rest;
    std::getline(in, rest);
    // Only one line may be consumed. "anything\nnot read\n" leaves "not read" to read; empty input
    // leaves nothing.
    EXPECT_EQ(rest, *input ? "not read" : "") << input;
    std::fclose(err);
  }
}

}  // namespace
}  // namespace quonvel::viewer::gpu
