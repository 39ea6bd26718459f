#include "viewer/gpu/gl_window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace quonvel::viewer::gpu {
namespace {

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

}  // namespace
}  // namespace quonvel::viewer::gpu
