/*
 * Runs the real sealing sink against a matched cipher pair and a real outbound channel. The first
 * test follows a file message through the seal and the queue, and then back through the agent's
 * open and the message decoders. The second test drives the host cipher to its nonce limit so that
 * sealing fails, and checks that nothing reaches the queue.
 */
#include "transport/session_sink.h"

#include <gtest/gtest.h>

#include "protocol/file_msg.h"
#include "session_crypto/session_cipher.h"
#include "session_crypto/testing/session_pair.h"

namespace quonvel::transport {
namespace {

// A file message goes through the real seal and queue and opens on the other side as sent.
TEST(SealingSink, FileMessageArrivesSealedAndQueued) {
  auto [host, agent] = session_crypto::testing::make_session_pair();
  auto channel = base::make_channel<std::vector<std::uint8_t>>();
  auto wakeup = KcpWakeup::create();
  ASSERT_TRUE(wakeup.has_value());
  // The queue is built from the channel's sender, a byte counter starting at 0 and a wakeup, so
  // the test can read both the channel and the counter afterwards.
  OutboundQueue queue{channel.sender, std::make_shared<std::atomic<std::uint64_t>>(0), *wakeup};
  SealingSink sink(queue, host);

  // A 40,000-byte chunk pushes a large payload through the whole wrap, seal and queue path.
  protocol::FileMsg msg{7, protocol::FileMsg::Chunk{3, protocol::Bytes(40'000, 0xAB)}};
  protocol::send_file_msg(sink, msg);

  auto sealed = channel.receiver.try_recv();
  ASSERT_EQ(sealed.status, base::RecvStatus::Value);
  // The counter goes up by exactly the size of the sealed datagram that was queued.
  EXPECT_EQ(queue.queued->load(), sealed.value->size());
  // The agent side of the pair must open what the host sealed, which shows the sink used the
  // cipher it was given.
  auto plain = session_crypto::open_batch(*agent, *sealed.value);
  ASSERT_TRUE(plain.has_value());
  auto app = protocol::parse_app_message(*plain);
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(app->kind, protocol::AppMessageKind::File);
  EXPECT_EQ(protocol::decode_file_msg(app->payload), msg);
  // The same batch again is a replay and is refused.
  EXPECT_FALSE(session_crypto::open_batch(*agent, *sealed.value).has_value());
}

TEST(SealingSink, UnsealableMessageIsDroppedQuietly) {
  auto [host, agent] = session_crypto::testing::make_session_pair();
  // Starting at the nonce limit makes seal_batch fail, which takes the early return in
  // SealingSink::send.
  host->set_next_nonce(session_crypto::kNonceLimit);
  auto channel = base::make_channel<std::vector<std::uint8_t>>();
  OutboundQueue queue{channel.sender, std::make_shared<std::atomic<std::uint64_t>>(0),
                      *KcpWakeup::create()};
  SealingSink sink(queue, host);
  protocol::send_file_msg(sink, protocol::FileMsg{1, protocol::FileMsg::Done{}});
  // An empty channel and a zero counter show the message was dropped before queue_datagram ran.
  EXPECT_EQ(channel.receiver.try_recv().status, base::RecvStatus::Empty);
  EXPECT_EQ(queue.queued->load(), 0u);
}

}  // namespace
}  // namespace quonvel::transport
