// The agents' log lines and the "end ID" and "say ID TEXT" commands.

#include "testnet/agent_log.h"

#include <gtest/gtest.h>

namespace quonvel::testnet {
namespace {

using protocol::ControlMsg;
using protocol::InputEvent;

TEST(AgentLog, InputLines) {
  struct Case {
    protocol::InputMsg msg;
    const char* line;
  };
  const Case cases[] = {
      {InputEvent::key_down(0x41), "input KeyDown vk=0x41"},
      {InputEvent::key_up(0x11), "input KeyUp vk=0x11"},
      {InputEvent::mouse_move(0.5f, 0.25f), "input MouseMove x=0.500 y=0.250"},
      {InputEvent::mouse_down(0, 0.5f, 0.5f), "input MouseDown button=0 x=0.500 y=0.500"},
      {InputEvent::mouse_up(1, 1.0f, 0.0f), "input MouseUp button=1 x=1.000 y=0.000"},
      {InputEvent::wheel(-3), "input Wheel lines=-3"},
      {InputEvent::relative_move(-4, 7), "input RelativeMove dx=-4 dy=7"},
      {InputEvent::key2(1, 0x15), "input Key2 button=1 vk=0x15"},
      {protocol::TextInput{"한글"}, "input Text len=6"},
  };
  // Each message must give exactly its line; the text case counts bytes, and two Hangul syllables
  // are six bytes in UTF-8.
  for (const Case& c : cases) EXPECT_EQ(describe_input(c.msg), c.line);
}

TEST(AgentLog, ControlLinesNameTheVariantAndItsFields) {
  EXPECT_EQ(describe_control(ControlMsg::SessionEnd{}), "control SessionEnd");
  EXPECT_EQ(describe_control(ControlMsg::SetBitrate{600000}), "control SetBitrate bps=600000");
  EXPECT_EQ(describe_control(ControlMsg::SetFps{10}), "control SetFps fps=10");
  // Hello's name and detail are logged whole, unlike the curtain notice below.
  EXPECT_EQ(describe_control(ControlMsg::Hello{1, "op", "운영자"}),
            "control Hello value=1 name=op detail=운영자");
  // Free text from the viewer is logged by length only.
  EXPECT_EQ(describe_control(ControlMsg::SetCurtain{true, "secret"}),
            "control SetCurtain enabled=true notice_len=6");
}

TEST(AgentLog, SessionEndLineCarriesReasonAndCounts) {
  AgentTraffic t;
  t.video_sent = 12;
  t.input_received = 4;
  // Counts left unset print as 0.
  EXPECT_EQ(describe_session_end("PC-1", AgentEndReason::ViewerSessionEnd, t),
            "agent PC-1: session end (viewer SessionEnd); sent video=12 audio=0 control=0 chat=0; "
            "received input=4 control=0 chat=0 clip=0 file=0");
  EXPECT_EQ(end_reason_text(AgentEndReason::Silence), "silence");
  EXPECT_EQ(end_reason_text(AgentEndReason::Command), "command");
}

// The requests live in globals shared by all tests in the process; this test takes what it files,
// which leaves PC-1 clear for the next test.
TEST(AgentLog, EndCommandIsTakenOnceByItsDevice) {
  EXPECT_FALSE(handle_agent_command("stop PC-1"));
  // "end " trims to "end", which no longer has the prefix.
  EXPECT_FALSE(handle_agent_command("end "));
  // The line ending is trimmed, so the request is filed for PC-1 itself.
  EXPECT_TRUE(handle_agent_command("end PC-1\r\n"));
  EXPECT_FALSE(take_session_end_request("PC-2"));
  EXPECT_TRUE(take_session_end_request("PC-1"));
  // Taken once: the first take removed it.
  EXPECT_FALSE(take_session_end_request("PC-1"));
}

TEST(AgentLog, SayCommandQueuesItsTextForItsDeviceInOrder) {
  EXPECT_FALSE(handle_agent_command("say PC-1"));
  // Two spaces leave an empty id.
  EXPECT_FALSE(handle_agent_command("say  !clip text a"));
  // The text keeps its inner space; only the trailing newline goes.
  EXPECT_TRUE(handle_agent_command("say PC-1 !clip text 안녕 하세요\n"));
  EXPECT_TRUE(handle_agent_command("say PC-1 !testnet cursor 3"));
  // Another device's queue is untouched: PC-2 has none at all.
  EXPECT_EQ(take_agent_line("PC-2"), std::nullopt);
  EXPECT_EQ(take_agent_line("PC-1"), "!clip text 안녕 하세요");
  EXPECT_EQ(take_agent_line("PC-1"), "!testnet cursor 3");
  // Both lines have been taken in the order they were said, so the queue is empty.
  EXPECT_EQ(take_agent_line("PC-1"), std::nullopt);
  // A say command files no end request.
  EXPECT_FALSE(take_session_end_request("PC-1"));
}

}  // namespace
}  // namespace quonvel::testnet
