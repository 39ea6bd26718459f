#include "testnet/agent_hostile.h"

#include <gtest/gtest.h>

namespace quonvel::testnet {
namespace {

using namespace std::chrono_literals;
using HKind = HostileCommand::Kind;

TEST(AgentHostile, ReadsItsCommandsAndRefusesUnusableNumbers) {
  struct Case {
    const char* text;
    std::optional<HostileCommand> want;
    bool refused;
  };
  const Case cases[] = {
      {"!testnet oversize", HostileCommand{HKind::Oversize}, false},
      {"!testnet chat-big 1048576", HostileCommand{HKind::ChatBig, 1048576}, false},
      {"!testnet chat-flood 85000 10000", HostileCommand{HKind::ChatFlood, 85000, 10000ms}, false},
      {"!testnet thumb-flood 800 15000 4096 4096",
       HostileCommand{HKind::ThumbFlood, 800, 15000ms, 4096, 4096}, false},
      {"!testnet chat-big 0", std::nullopt, true},
      {"!testnet chat-big 2000001", std::nullopt, true},
      {"!testnet chat-flood 10", std::nullopt, true},
      {"!testnet thumb-flood 800 15000 4097 16", std::nullopt, true},
      {"!testnet oversize now", std::nullopt, true},
      {"!testnet end", std::nullopt, false},  // another part of the agent's
      {"chat-big 10", std::nullopt, false},
  };
  for (const Case& c : cases) {
    std::string refused;
    EXPECT_EQ(parse_hostile_command(c.text, refused), c.want) << c.text;
    EXPECT_EQ(!refused.empty(), c.refused) << c.text << ": " << refused;
  }
}

TEST(AgentHostile, ABigChatTextHasTheAskedSizeAndIsUtf8) {
  for (std::uint32_t n : {1u, 7u, 1000u, 1048576u}) {
    const std::string text = big_chat_text(n);
    EXPECT_EQ(text.size(), n);
    // Valid UTF-8: no cut syllable (every lead byte has its continuation bytes).
    for (std::size_t i = 0; i < text.size();) {
      const auto b = static_cast<unsigned char>(text[i]);
      const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
      ASSERT_LE(i + len, text.size()) << n;
      i += len;
    }
  }
}

// A flood is spread over its time and ends with all of it sent; the one-off commands go at the
// next step.
TEST(AgentHostile, AFloodIsSpreadOverItsTime) {
  HostileFeed feed;
  int chats = 0, thumbs = 0, oversize = 0;
  const HostileFeed::Out out{
      .chat = [&](std::string) { ++chats; },
      .thumbnail =
          [&](std::uint8_t, int w, int h, std::vector<std::uint8_t> png) {
            ++thumbs;
            EXPECT_EQ(w, 32);
            EXPECT_EQ(h, 16);
            EXPECT_FALSE(png.empty());
          },
      .oversize = [&] { ++oversize; },
  };
  const auto t0 = std::chrono::steady_clock::now();
  feed.start(HostileCommand{HKind::ChatFlood, 1000, 10000ms});
  // The flood's time runs from its first step (a thumbnail flood's picture is made before it).
  EXPECT_EQ(feed.step(t0, out), std::vector<std::string>{"a flood of 1000 chat texts started"});
  EXPECT_EQ(chats, 0);
  (void)feed.step(t0 + 2500ms, out);
  EXPECT_EQ(chats, 250);
  const auto end = feed.step(t0 + 10s, out);
  EXPECT_EQ(chats, 1000);
  EXPECT_EQ(end, std::vector<std::string>{"1000 chat texts sent"});
  EXPECT_FALSE(feed.busy());

  feed.start(HostileCommand{HKind::ThumbFlood, 3, 0ms, 32, 16});
  feed.start(HostileCommand{HKind::Oversize});
  const auto lines = feed.step(t0 + 20s, out);
  EXPECT_EQ(thumbs, 3);
  EXPECT_EQ(oversize, 1);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"a message over the limit sent",
                                      "a flood of 3 thumbnails started", "3 thumbnails sent"}));

  // A flood that fell behind (the agent's loop was slow) catches up a bounded share a step, so
  // the loop goes on taking the viewer's keys meanwhile.
  thumbs = 0;
  feed.start(HostileCommand{HKind::ThumbFlood, 20, 0ms, 32, 16});
  (void)feed.step(t0, out);
  EXPECT_EQ(thumbs, 8);
  (void)feed.step(t0, out);
  EXPECT_EQ(thumbs, 16);
  EXPECT_EQ(feed.step(t0, out), std::vector<std::string>{"20 thumbnails sent"});
  EXPECT_EQ(thumbs, 20);
}

}  // namespace
}  // namespace quonvel::testnet
