#include "viewer/pipeline/senders.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "protocol/chat_msg.h"
#include "session_crypto/session_cipher.h"
#include "viewer/pipeline/testing/session_rig.h"

namespace quonvel::viewer::pipeline {
namespace {

using namespace std::chrono_literals;
using protocol::Bytes;
using testing::SessionRig;
using testing::WireMessage;

TEST(ChatSender, LongTextsAreCutOnACharacterBoundary) {
  const std::string ascii_1200(1200, 'a');
  std::string starts_at_1200 = std::string(1200, 'a') + "\xEA\xB0\x80";  // 가 at byte 1200
  std::string split_at_1198 = std::string(1198, 'a') + "\xEA\xB0\x80" + "bb";
  struct Case {
    const char* name;
    std::string text;
    std::size_t length;
  };
  const std::vector<Case> cases = {
      {"1,200 bytes are sent whole", ascii_1200, 1200},
      {"1,201 bytes with a character starting at byte 1,200", std::string(1201, 'a'), 1200},
      {"a character starting at byte 1,200 is left out", starts_at_1200, 1200},
      {"a character across bytes 1,198-1,200 is left out", split_at_1198, 1198},
      {"short texts are untouched", "안녕", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cut_chat_text(c.text).size(), c.length);
  }

  // The same cut on the wire.
  SessionRig rig;
  auto chat = base::make_channel<std::string>();
  chat.sender.send(split_at_1198);
  chat.sender.reset();
  run_chat_sender(std::move(chat.receiver), rig.queue(), rig.viewer_cipher());
  auto wire = rig.wire();
  ASSERT_EQ(wire.size(), 1u);
  EXPECT_EQ(wire[0].kind, 4);
  EXPECT_EQ(protocol::decode_chat_msg(wire[0].payload),
            protocol::ChatMsg(protocol::ChatMsg::Text{1, std::string(1198, 'a')}));
}

TEST(ChatSender, AnIdIsUsedUpEvenWhenSealingFails) {
  SessionRig rig;
  auto cipher = rig.viewer_cipher();
  cipher->set_next_nonce(std::numeric_limits<std::uint64_t>::max());  // nonces exhausted
  auto chat = base::make_channel<std::string>();
  std::thread t(run_chat_sender, std::move(chat.receiver), rig.queue(), cipher);
  chat.sender.send("lost");
  // Nothing tells when the sender has taken the first text; give it ample time.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(rig.wire().empty());
  cipher->set_next_nonce(0);
  chat.sender.send("kept");
  chat.sender.reset();
  t.join();
  auto wire = rig.wire();
  ASSERT_EQ(wire.size(), 1u);
  EXPECT_EQ(protocol::decode_chat_msg(wire[0].payload),
            protocol::ChatMsg(protocol::ChatMsg::Text{2, "kept"}));
}

TEST(SendPump, MessagesLeaveUnchangedAndAnEmptyPayloadIsOneByte) {
  SessionRig rig;
  auto messages = base::make_channel<AppMessage>();
  messages.sender.send(AppMessage{3, {}});
  messages.sender.send(AppMessage{1, {7, 0, 0, 0}});
  messages.sender.send(AppMessage{200, {1}});  // the pump does not look at the kind
  messages.sender.reset();
  run_send_pump(std::move(messages.receiver), rig.queue(), rig.viewer_cipher());
  EXPECT_EQ(rig.wire(), (std::vector<WireMessage>{{3, {}}, {1, {7, 0, 0, 0}}, {200, {1}}}));
}

TEST(FileForwarders, CommandsAndRepliesReachTheFileClientInOrder) {
  auto client = base::make_channel<filexfer::FileClientInput>();
  auto commands = base::make_channel<filexfer::FileCmd>();
  auto replies = base::make_channel<protocol::FileMsg>();
  commands.sender.send(filexfer::FileCmd{filexfer::FileCmd::ListDir{"C:\\"}});
  commands.sender.send(filexfer::FileCmd{filexfer::FileCmd::CancelAll{}});
  commands.sender.reset();
  const protocol::FileMsg reply{4, protocol::FileMsg::Done{}};
  replies.sender.send(reply);
  replies.sender.reset();
  forward_file_commands(std::move(commands.receiver), client.sender);
  forward_file_replies(std::move(replies.receiver), client.sender);
  client.sender.reset();

  std::vector<std::uint8_t> tags;
  std::vector<filexfer::FileClientInput> got;
  while (auto in = client.receiver.try_recv()) got.push_back(std::move(*in.value));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].tag(), 1);
  EXPECT_EQ(got[1].tag(), 11);
  EXPECT_EQ(got[2], (filexfer::FileClientInput{filexfer::FileClientInput::Incoming{reply}}));
}

TEST(FileForwarders, ACommandAfterTheFileClientEndedEndsTheForwarder) {
  auto client = base::make_channel<filexfer::FileClientInput>();
  client.receiver.close();
  auto commands = base::make_channel<filexfer::FileCmd>();
  commands.sender.send(filexfer::FileCmd{filexfer::FileCmd::ShowDrives{}});
  // The command channel stays open: only the gone file client can end the forwarder.
  forward_file_commands(std::move(commands.receiver), client.sender);
  auto replies = base::make_channel<protocol::FileMsg>();
  replies.sender.send(protocol::FileMsg{1, protocol::FileMsg::Done{}});
  forward_file_replies(std::move(replies.receiver), client.sender);
  SUCCEED();
}

}  // namespace
}  // namespace quonvel::viewer::pipeline
