#include "transport/kcp_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/kcp.h"
#include "transport/kcp_driver.h"

namespace quonvel::transport {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes message(std::size_t n, std::uint8_t seed) {
  Bytes m(n);
  for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<std::uint8_t>(seed + i * 31);
  return m;
}

// A frame with an arbitrary length field followed by `body`.
Bytes frame(std::uint32_t length, const Bytes& body) {
  Bytes out = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
               static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
Bytes frame(const Bytes& body) { return frame(static_cast<std::uint32_t>(body.size()), body); }

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Feeds `stream` to a reader in chunks of `chunk` bytes, collecting messages as they complete.
std::vector<Bytes> cut(const Bytes& stream, std::size_t chunk, FrameReader& reader) {
  std::vector<Bytes> out;
  for (std::size_t at = 0; at < stream.size(); at += chunk) {
    reader.append(std::span(stream).subspan(at, std::min(chunk, stream.size() - at)));
    while (auto m = reader.next()) out.push_back(std::move(*m));
  }
  return out;
}

TEST(FrameReader, CutsTheStreamBackIntoMessages) {
  const Bytes a = message(5, 1);
  const Bytes b = message(3000, 2);
  const Bytes max = message(KCP_MESSAGE_MAX, 3);
  const Bytes too_long_body = message(KCP_MESSAGE_MAX + 1, 4);

  struct Case {
    std::string name;
    Bytes stream;
    std::vector<Bytes> expected;
    std::uint64_t rejected;
    bool broken;
  };
  const std::vector<Case> cases = {
      {"two_frames", concat({frame(a), frame(b)}), {a, b}, 0, false},
      {"largest_frame", concat({frame(max), frame(a)}), {max, a}, 0, false},
      {"zero_length_skipped", concat({frame(a), frame(0, {}), frame(b)}), {a, b}, 1, false},
      // A length no sender can produce means the stream is out of step: nothing after it can
      // be trusted to line up, and skipping it could swallow up to 4 GiB.
      {"oversized_breaks_the_stream",
       concat({frame(a), frame(static_cast<std::uint32_t>(too_long_body.size()), too_long_body),
               frame(b)}),
       {a},
       0,
       true},
      {"garbage_length_breaks_the_stream",
       concat({frame(a), frame(0xFFFFFFFF, b), frame(b)}),
       {a},
       0,
       true},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{3}, std::size_t{1326}, c.stream.size()}) {
      SCOPED_TRACE(c.name + " chunk " + std::to_string(chunk));
      FrameReader reader;
      std::vector<Bytes> got = cut(c.stream, chunk, reader);
      EXPECT_TRUE(got == c.expected) << got.size() << " messages";
      EXPECT_EQ(reader.rejected_frames(), c.rejected);
      EXPECT_EQ(reader.broken(), c.broken);
      if (!c.broken) EXPECT_EQ(reader.buffered(), 0u);
    }
  }
}

TEST(FrameReader, HoldsAPartialFrameUntilItCompletes) {
  const Bytes m = message(10, 9);
  Bytes f = frame(m);
  FrameReader reader;
  reader.append(std::span(f).first(3));
  EXPECT_FALSE(reader.next());
  reader.append(std::span(f).subspan(3, 8));
  EXPECT_FALSE(reader.next());
  reader.append(std::span(f).subspan(11));
  auto got = reader.next();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, m);
  EXPECT_FALSE(reader.next());
}

// A control block configured as the driver's, with the given peer window announced.
struct Feeder {
  explicit Feeder(std::uint16_t peer_window) : kcp(KcpSettings{}.conv, nullptr) {
    KcpSettings{}.apply_to(kcp);
    kcp.update(0);
    Bytes ack(KCP_OVERHEAD);
    encode_kcp_header({KcpSettings{}.conv, KcpCommand::WindowTell, 0, peer_window, 0, 0, 0, 0},
                      ack.data());
    EXPECT_TRUE(kcp.input(ack));
  }
  Kcp kcp;
  base::Channel<Bytes> channel = base::make_channel<Bytes>();
  std::atomic<std::uint64_t> queued{0};
  PendingStream pending;
};

// A large message enters KCP in 100-segment slices, as many as both windows allow, and leaves
// the queued count in full the moment it is taken from the channel.
TEST(FeedKcp, SlicesLargeMessagesWithinTheWindows) {
  constexpr std::size_t kBig = 1'000'000;
  struct Case {
    std::uint16_t peer_window;
    std::size_t waiting_after;
  };
  for (const Case& c : {Case{128, 200}, Case{300, 300}, Case{1, 100}, Case{0, 100}}) {
    SCOPED_TRACE(c.peer_window);
    Feeder f(c.peer_window);
    OutboundQueue q{f.channel.sender,
                    std::shared_ptr<std::atomic<std::uint64_t>>(&f.queued, [](auto*) {}), nullptr};
    ASSERT_EQ(queue_datagram(q, message(kBig, 1)), QueueStatus::Queued);
    ASSERT_EQ(queue_datagram(q, message(10, 2)), QueueStatus::Queued);
    EXPECT_EQ(f.queued.load(), kBig + 10);

    EXPECT_TRUE(feed_kcp(f.kcp, f.channel.receiver, f.queued, f.pending));
    EXPECT_EQ(f.queued.load(), 10u) << "taken, though most of it is still pending";
    EXPECT_EQ(f.kcp.waiting_segments(), c.waiting_after);
    EXPECT_EQ(f.pending.size(), kBig + KCP_FRAME_HEADER - c.waiting_after * 1326);
  }
}

TEST(QueueDatagram, RefusesWhatThePeerCouldNotAcceptAndCountsWhatItKeeps) {
  auto channel = base::make_channel<Bytes>();
  OutboundQueue q{channel.sender, std::make_shared<std::atomic<std::uint64_t>>(0), nullptr};

  EXPECT_EQ(queue_datagram(q, {}), QueueStatus::Rejected);
  EXPECT_EQ(queue_datagram(q, Bytes(KCP_MESSAGE_MAX + 1)), QueueStatus::Rejected);
  EXPECT_EQ(q.queued->load(), 0u);
  EXPECT_EQ(queue_datagram(q, Bytes(KCP_MESSAGE_MAX)), QueueStatus::Queued);
  EXPECT_EQ(q.queued->load(), KCP_MESSAGE_MAX);

  // With the driver gone the message is dropped, and the count keeps it.
  channel.receiver.close();
  EXPECT_EQ(queue_datagram(q, Bytes(7)), QueueStatus::DriverGone);
  EXPECT_EQ(q.queued->load(), KCP_MESSAGE_MAX + 7);
}

}  // namespace
}  // namespace quonvel::transport
