#include "viewer/pipeline/senders.h"

#include <gtest/gtest.h>

#include <future>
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
  // A channel of one place: a send returns only once the sender has taken the text before, so
  // when the second filler is in, "lost" has been handled with the nonces exhausted. Whether the
  // fillers seal depends on when the nonces come back; their ids are 2 and 3 either way.
  auto chat = base::make_bounded_channel<std::string>(1);
  std::thread t(run_chat_sender, std::move(chat.receiver), rig.queue(), cipher);
  chat.sender.send("lost");
  chat.sender.send("filler 2");
  chat.sender.send("filler 3");
  cipher->set_next_nonce(0);
  chat.sender.send("kept");
  chat.sender.reset();
  t.join();
  auto wire = rig.wire();
  ASSERT_FALSE(wire.empty());
  for (std::size_t i = 0; i + 1 < wire.size(); ++i) {
    const auto text = protocol::read_incoming_chat(wire[i].payload);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, "filler " + std::to_string(text->id));
  }
  EXPECT_EQ(protocol::decode_chat_msg(wire.back().payload),
            protocol::ChatMsg(protocol::ChatMsg::Text{4, "kept"}));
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
  // Both input channels stay open: only the gone file client can end the forwarders. A
  // forwarder that went on would wait for more input for ever; the sender is dropped after the
  // check so that its thread ends either way.
  auto commands = base::make_channel<filexfer::FileCmd>();
  auto replies = base::make_channel<protocol::FileMsg>();
  commands.sender.send(filexfer::FileCmd{filexfer::FileCmd::ShowDrives{}});
  replies.sender.send(protocol::FileMsg{1, protocol::FileMsg::Done{}});
  auto command_forwarder = std::async(std::launch::async, forward_file_commands,
                                      std::move(commands.receiver), client.sender);
  auto reply_forwarder = std::async(std::launch::async, forward_file_replies,
                                    std::move(replies.receiver), client.sender);
  EXPECT_EQ(command_forwarder.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(reply_forwarder.wait_for(30s), std::future_status::ready);
  // Ended forwarders have let go of their input.
  EXPECT_TRUE(commands.sender.is_closed());
  EXPECT_TRUE(replies.sender.is_closed());
  commands.sender.reset();
  replies.sender.reset();
}

}  // namespace
}  // namespace quonvel::viewer::pipeline
