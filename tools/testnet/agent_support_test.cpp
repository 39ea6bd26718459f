// The agents' session commands, what follows a session's end, and the customer's chat lines
// written later.

#include <atomic>

#include <gtest/gtest.h>

#include "testnet/agent_support.h"

namespace quonvel::testnet {
namespace {

using namespace std::chrono_literals;
using Kind = SessionCommand::Kind;
using Ways = SessionCommand::Ways;

// Each line is paired with the command it should give, or none; SCOPED_TRACE puts the line into
// any failure message.
TEST(AgentSupport, SessionCommandsAreReadFromChatLines) {
  struct Case {
    const char* line;
    std::optional<SessionCommand> command;
  };
  // 0 and 600000 pass and 600001 fails. "!testnet drop" lacks the space the prefix needs, and a
  // trailing space, a sign or a unit leaves no clean number. A drop with a direction and "end"
  // with more words are refused, as is another command's text.
  const Case cases[] = {
      {"!testnet end", SessionCommand{Kind::End, 0ms}},
      {"!testnet drop 3000", SessionCommand{Kind::Drop, 3000ms}},
      {"!testnet drop 0", SessionCommand{Kind::Drop, 0ms}},
      {"!testnet drop 600000", SessionCommand{Kind::Drop, 600000ms}},
      {"!testnet drop 600001", std::nullopt},
      {"!testnet drop", std::nullopt},
      {"!testnet drop ", std::nullopt},
      {"!testnet drop -5", std::nullopt},
      {"!testnet drop 3s", std::nullopt},
      {"!testnet outage 10000", SessionCommand{Kind::Outage, 10000ms}},
      {"!testnet outage 600001", std::nullopt},
      {"!testnet outage", std::nullopt},
      {"!testnet outage 14000 to-pc", SessionCommand{Kind::Outage, 14000ms, Ways::ToPc}},
      {"!testnet outage 0 to-viewer", SessionCommand{Kind::Outage, 0ms, Ways::ToViewer}},
      {"!testnet outage to-pc", std::nullopt},
      {"!testnet outage 100 to-pc to-viewer", std::nullopt},
      {"!testnet outage 100 sideways", std::nullopt},
      {"!testnet outage 100 to-pc ", std::nullopt},
      {"!testnet drop 100 to-pc", std::nullopt},  // a drop has no ways
      {"!testnet end now", std::nullopt},
      {"!testnet size 800x600", std::nullopt},  // another command, not this file's
      {"hello", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_session_command(c.line), c.command);
  }
}

// The number ends at the first space after the prefix. The text after it is kept as written,
// spaces included, and must hold at least one non-space character.
TEST(AgentSupport, ALaterChatLineIsReadWithItsTimeAndText) {
  struct Case {
    const char* line;
    std::optional<LaterChat> later;
  };
  // A second space before the time, a sign or a decimal point fails the number; a line of only
  // spaces counts as no text.
  const Case cases[] = {
      {"!testnet chat-later 1500 hello", LaterChat{1500ms, "hello"}},
      {"!testnet chat-later 0 안녕 하세요  !", LaterChat{0ms, "안녕 하세요  !"}},
      {"!testnet chat-later 600000 x", LaterChat{600000ms, "x"}},
      {"!testnet chat-later 600001 x", std::nullopt},
      {"!testnet chat-later 1500", std::nullopt},
      {"!testnet chat-later 1500 ", std::nullopt},
      {"!testnet chat-later 1500   ", std::nullopt},
      {"!testnet chat-later  1500 x", std::nullopt},
      {"!testnet chat-later -5 x", std::nullopt},
      {"!testnet chat-later 1.5 x", std::nullopt},
      {"!testnet chat-later", std::nullopt},
      {"!testnet drop 1500", std::nullopt},
      {"chat-later 1500 x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_later_chat(c.line), c.later);
  }
}

// Each line is sent once, when its time has come, in the order of the times (not of the
// commands); lines of the same time in the order they were asked for.
TEST(AgentSupport, LaterChatLinesFallDueInTheOrderOfTheirTimes) {
  using Clock = LaterChats::Clock;
  // Due times are t0+300, t0+100, t0+50+150=t0+200 and t0+200 ms. So "second a" and "second b"
  // share a time and come out in the order they were added.
  const Clock::time_point t0{};
  LaterChats chats;
  EXPECT_EQ(chats.next_due(), std::nullopt);
  chats.add({300ms, "third"}, t0);
  chats.add({100ms, "first"}, t0);
  chats.add({150ms, "second a"}, t0 + 50ms);
  chats.add({200ms, "second b"}, t0);
  EXPECT_EQ(chats.next_due(), t0 + 100ms);
  // One millisecond early takes nothing; at exactly 100 ms "first" is due.
  EXPECT_TRUE(chats.take_due(t0 + 99ms).empty());
  EXPECT_EQ(chats.take_due(t0 + 100ms), std::vector<std::string>{"first"});
  EXPECT_TRUE(chats.take_due(t0 + 100ms).empty()) << "a line is sent once";
  // At 250 ms both 200 ms lines are due together, while "third" at 300 ms stays queued.
  EXPECT_EQ(chats.take_due(t0 + 250ms), (std::vector<std::string>{"second a", "second b"}));
  EXPECT_EQ(chats.next_due(), t0 + 300ms);
  EXPECT_EQ(chats.take_due(t0 + 10s), std::vector<std::string>{"third"});
  EXPECT_EQ(chats.next_due(), std::nullopt);
}

TEST(AgentSupport, OnlyAPhoneThatDroppedOutComesBack) {
  // pc differs from phone only in peer_kind, so each refusal below turns on a single input.
  AgentLaunch phone{"phone-abcd", "abcdef", std::nullopt, 1, true, 500ms};
  AgentLaunch pc = phone;
  pc.peer_kind = 0;
  SessionOutcome dropped{false, 3000ms};
  SessionOutcome ended{true, std::nullopt};

  auto next = launch_after(phone, dropped, "token");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->device_id, "phone-abcd");
  EXPECT_EQ(next->key, "abcdef");
  // The next launch keeps device and key, adds the token, and takes the drop's 3000 ms as its
  // delay.
  EXPECT_EQ(next->resume_token, std::optional<std::string>("token"));
  EXPECT_EQ(next->delay, 3000ms);
  EXPECT_EQ(next->peer_kind, 1);

  EXPECT_FALSE(launch_after(pc, dropped, "token")) << "a PC that drops out frees its device";
  EXPECT_FALSE(launch_after(phone, ended, "token"));
  // A default outcome has no drop, so it is read as the viewer ending the session.
  EXPECT_FALSE(launch_after(phone, SessionOutcome{}, "token")) << "the viewer ended it";
  EXPECT_FALSE(launch_after(phone, dropped, "")) << "no token to come back with";
}

TEST(AgentSupport, WaitingBeforeJoiningEndsWhenTheServiceStops) {
  std::atomic<bool> stopping{false};
  auto start = std::chrono::steady_clock::now();
  // With the flag down, a 100 ms wait returns true after at least that long.
  EXPECT_TRUE(wait_before_join(100ms, stopping));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  stopping = true;
  start = std::chrono::steady_clock::now();
  // With the flag already up, even a 60 s wait returns false well within 5 s.
  EXPECT_FALSE(wait_before_join(60s, stopping));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace quonvel::testnet
