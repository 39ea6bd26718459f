// The agents' session commands and what follows a session's end.

#include <atomic>

#include <gtest/gtest.h>

#include "testnet/agent_support.h"

namespace quonvel::testnet {
namespace {

using namespace std::chrono_literals;
using Kind = SessionCommand::Kind;

TEST(AgentSupport, SessionCommandsAreReadFromChatLines) {
  struct Case {
    const char* line;
    std::optional<SessionCommand> command;
  };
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
      {"!testnet end now", std::nullopt},
      {"!testnet size 800x600", std::nullopt},  // another command, not this file's
      {"hello", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_session_command(c.line), c.command);
  }
}

TEST(AgentSupport, OnlyAPhoneThatDroppedOutComesBack) {
  AgentLaunch phone{"phone-abcd", "abcdef", std::nullopt, 1, true, 500ms};
  AgentLaunch pc = phone;
  pc.peer_kind = 0;
  SessionOutcome dropped{false, 3000ms};
  SessionOutcome ended{true, std::nullopt};

  auto next = launch_after(phone, dropped, "token");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->device_id, "phone-abcd");
  EXPECT_EQ(next->key, "abcdef");
  EXPECT_EQ(next->resume_token, std::optional<std::string>("token"));
  EXPECT_EQ(next->delay, 3000ms);
  EXPECT_EQ(next->peer_kind, 1);

  EXPECT_FALSE(launch_after(pc, dropped, "token")) << "a PC that drops out frees its device";
  EXPECT_FALSE(launch_after(phone, ended, "token"));
  EXPECT_FALSE(launch_after(phone, SessionOutcome{}, "token")) << "the viewer ended it";
  EXPECT_FALSE(launch_after(phone, dropped, "")) << "no token to come back with";
}

TEST(AgentSupport, WaitingBeforeJoiningEndsWhenTheServiceStops) {
  std::atomic<bool> stopping{false};
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_before_join(100ms, stopping));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  stopping = true;
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_before_join(60s, stopping));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace quonvel::testnet
