/*
 * Checks ReplayWindow with short nonce sequences, asserting for each step that would_accept
 * predicts what accept then does, and by filling the whole window once in reverse order.
 */
#include "session_crypto/replay_window.h"

#include <gtest/gtest.h>

namespace quonvel::session_crypto {
namespace {

constexpr std::uint64_t W = ReplayWindow::kWidth;
constexpr std::uint64_t B = ReplayWindow::kBits;

// At the edge, W + 5 then 6 differ by W - 1 and are accepted, while 5 differs by W and is refused
// as too old.
TEST(ReplayWindow, SequencesOfNonces) {
  struct Step {
    std::uint64_t nonce;
    bool accepted;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"in order then repeat", {{0, true}, {1, true}, {2, true}, {1, false}, {0, false}}},
      {"first nonce need not be 0", {{1000, true}, {999, true}, {1000, false}}},
      {"edge of the window", {{W + 5, true}, {6, true}, {5, false}}},
      // The ring slot of nonce 50 is reused by B + 50; the old mark must not block it.
      {"slot reused after a jump", {{50, true}, {B + 60, true}, {B + 50, true}, {B + 50, false}}},
      {"jump further than the ring",
       {{7, true}, {10 * B + 7, true}, {10 * B + 6, true}, {7, false}}},
      {"highest possible",
       {{~std::uint64_t{0} - 1, true},
        {~std::uint64_t{0} - 2, true},
        {~std::uint64_t{0} - 1, false}}},
  };
  for (const Case& c : cases) {
    ReplayWindow w;
    for (const Step& s : c.steps) {
      // would_accept is checked before accept on the same nonce, so each step tests both the
      // prediction and the change it records.
      EXPECT_EQ(w.would_accept(s.nonce), s.accepted) << c.name << " nonce " << s.nonce;
      EXPECT_EQ(w.accept(s.nonce), s.accepted) << c.name << " nonce " << s.nonce;
    }
  }
}

// After W + 100, every nonce from W + 99 down to 101 lies less than W below the highest and is
// accepted once. 100 is exactly W below and refused, and a second pass over 101 to W + 100 must
// find every nonce already marked.
TEST(ReplayWindow, EveryNonceInsideTheWindowOnceInReverse) {
  ReplayWindow w;
  ASSERT_TRUE(w.accept(W + 100));
  for (std::uint64_t n = W + 99; n > 100; --n) ASSERT_TRUE(w.accept(n)) << n;
  EXPECT_FALSE(w.accept(100));
  for (std::uint64_t n = 101; n <= W + 100; ++n) ASSERT_FALSE(w.accept(n)) << n;
}

}  // namespace
}  // namespace quonvel::session_crypto
