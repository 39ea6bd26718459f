#include "base/watched_flag.h"

#include <gtest/gtest.h>

namespace quonvel::base {
namespace {

// Each raise from lowered calls the watchers once; a flag raised already calls a new watcher at
// once; a watcher that has gone is never called again.
TEST(WatchedFlag, RaisingCallsTheWatchersOncePerRaise) {
  WatchedFlag flag;
  int a = 0, b = 0;
  {
    FlagWatch wa(flag, [&] { ++a; });
    flag.store(false);
    EXPECT_EQ(a, 0);
    flag.store(true);
    flag.store(true);
    EXPECT_TRUE(flag.exchange(false));
    EXPECT_EQ(a, 1) << "raised twice in a row is one raise";
    FlagWatch wb(flag, [&] { ++b; });
    EXPECT_FALSE(flag.exchange(true));
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);
    FlagWatch late(flag, [&] { ++b; });
    EXPECT_EQ(b, 2) << "a flag raised already";
  }
  flag.store(false);
  flag.store(true);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 2);
  EXPECT_TRUE(flag.load());
}

}  // namespace
}  // namespace quonvel::base
