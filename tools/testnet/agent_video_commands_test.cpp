/*
 * Checks the size and broken-video command parsers, and how a size command merges into pending
 * settings.
 */
#include "testnet/agent_video_commands.h"

#include <gtest/gtest.h>

namespace quonvel::testnet {
namespace {

TEST(SizeCommand, ReadsEvenSizesOnly) {
  using Size = std::optional<std::pair<int, int>>;
  // Odd, too small, too large or negative sides, a missing height and extra words are all refused;
  // 16 and 4096 are the inclusive bounds.
  const std::pair<const char*, Size> cases[] = {
      {"!testnet size 1280 720", std::pair{1280, 720}},
      {"!testnet size 16 4096", std::pair{16, 4096}},
      {"!testnet size 1281 720", std::nullopt},
      {"!testnet size 8 8", std::nullopt},
      {"!testnet size 8192 720", std::nullopt},
      {"!testnet size 1280", std::nullopt},
      {"!testnet size 1280 720 x", std::nullopt},
      {"!testnet size -1280 720", std::nullopt},
      {"!testnet end", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_size_command(text), want) << text;
}

TEST(SizeCommand, KeepsTheOtherPendingSettings) {
  // Pending settings with fps 15 keep it when the size is set, because the size is laid over
  // pending rather than over the current settings.
  std::optional<VideoSettings> pending = VideoSettings{.fps = 15};
  EXPECT_TRUE(handle_size_command("!testnet size 1280 720", pending, VideoSettings{}, "PC-1"));
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->width, 1280);
  EXPECT_EQ(pending->height, 720);
  EXPECT_EQ(pending->fps, 15);

  std::optional<VideoSettings> none;
  // 3 is below 16 and odd; the command still counts as handled but leaves none empty.
  EXPECT_TRUE(handle_size_command("!testnet size 3 3", none, VideoSettings{}, "PC-1"));
  EXPECT_FALSE(none);  // an unusable size changes nothing
  EXPECT_FALSE(handle_size_command("hello", none, VideoSettings{}, "PC-1"));
}

TEST(BrokenVideoCommand, SwitchesOnlyOnItsTwoTexts) {
  EXPECT_EQ(parse_broken_video_command("!testnet video broken"), true);
  EXPECT_EQ(parse_broken_video_command("!testnet video normal"), false);
  EXPECT_EQ(parse_broken_video_command("!testnet video"), std::nullopt);
  EXPECT_EQ(parse_broken_video_command("!testnet size 640 360"), std::nullopt);
}

}  // namespace
}  // namespace quonvel::testnet
