#include "transport/kcp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace quonvel::transport {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kConv = 0x71756F6E;

// One direction of a simulated path on a virtual millisecond clock: drops, duplicates and
// delays datagrams (random delays reorder them). Every datagram offered is also recorded.
class Wire {
 public:
  struct Options {
    double loss = 0;
    double duplicate = 0;
    std::uint32_t min_delay = 1;
    std::uint32_t max_delay = 1;
    // Bytes per ms the wire carries, one datagram after another as a slow link's queue does
    // (0: no limit); the delay comes on top.
    std::uint32_t rate = 0;
  };
  Wire(Options options, unsigned seed) : options_(options), rng_(seed) {}

  void offer(std::span<const std::uint8_t> datagram, std::uint32_t now) {
    seen_.emplace_back(datagram.begin(), datagram.end());
    if (drop_next_ > 0) {
      --drop_next_;
      return;
    }
    if (chance(options_.loss)) return;
    schedule(datagram, now);
    if (chance(options_.duplicate)) schedule(datagram, now);
  }

  std::vector<Bytes> due(std::uint32_t now) {
    std::stable_sort(flight_.begin(), flight_.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<Bytes> out;
    while (!flight_.empty() && flight_.front().first <= now) {
      out.push_back(std::move(flight_.front().second));
      flight_.erase(flight_.begin());
    }
    return out;
  }

  // Headers of every datagram offered (before loss), for checking what a side sent.
  std::vector<KcpSegmentHeader> headers() const {
    std::vector<KcpSegmentHeader> all;
    for (const Bytes& d : seen_) {
      std::span<const std::uint8_t> rest(d);
      while (auto h = decode_kcp_header(rest)) {
        all.push_back(*h);
        rest = rest.subspan(KCP_OVERHEAD + h->len);
      }
    }
    return all;
  }
  void drop_next(int n) { drop_next_ = n; }
  void set_loss(double loss) { options_.loss = loss; }

 private:
  bool chance(double p) { return p > 0 && std::uniform_real_distribution<>(0, 1)(rng_) < p; }
  void schedule(std::span<const std::uint8_t> d, std::uint32_t now) {
    std::uniform_int_distribution<std::uint32_t> delay(options_.min_delay, options_.max_delay);
    std::uint32_t leaves = now;
    if (options_.rate > 0) {
      busy_until_ = std::max(busy_until_, now) +
                    static_cast<std::uint32_t>((d.size() + options_.rate - 1) / options_.rate);
      leaves = busy_until_;
    }
    flight_.emplace_back(leaves + delay(rng_), Bytes(d.begin(), d.end()));
  }

  Options options_;
  std::mt19937 rng_;
  std::vector<std::pair<std::uint32_t, Bytes>> flight_;
  std::vector<Bytes> seen_;
  int drop_next_ = 0;
  std::uint32_t busy_until_ = 0;  // when the rate-limited wire has sent what it holds
};

// Two control blocks joined by two wires, stepped one virtual millisecond at a time.
struct Link {
  Link(Wire::Options options, unsigned seed)
      : ab(options, seed),
        ba(options, seed + 1),
        a(kConv, [this](std::span<const std::uint8_t> d) { ab.offer(d, now); }),
        b(kConv, [this](std::span<const std::uint8_t> d) { ba.offer(d, now); }) {}

  void step() {
    ++now;
    for (const Bytes& d : ab.due(now)) (void)b.input(d);
    for (const Bytes& d : ba.due(now)) (void)a.input(d);
    a.update(now);
    b.update(now);
  }
  void configure_fast() {
    for (Kcp* k : {&a, &b}) {
      k->set_nodelay(1, 10, 2, 1);
      k->set_min_rto(10);
    }
  }

  std::uint32_t now = 0;
  Wire ab;
  Wire ba;
  Kcp a;
  Kcp b;
};

Bytes pattern(std::size_t n, std::uint32_t seed) {
  Bytes out(n);
  std::mt19937 rng(seed);
  for (auto& x : out) x = static_cast<std::uint8_t>(rng());
  return out;
}

struct PathCase {
  std::string name;
  Wire::Options wire;
  bool stream;
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class KcpPathTest : public ::testing::TestWithParam<PathCase> {};

// Whatever the path does to datagrams, the receiver gets the sender's bytes exactly and in order;
// in message mode each message keeps its boundaries.
TEST_P(KcpPathTest, DeliversEverythingInOrder) {
  const PathCase& c = GetParam();
  Link link(c.wire, 7);
  link.configure_fast();
  for (Kcp* k : {&link.a, &link.b}) {
    k->set_stream(c.stream);
    k->set_window_size(64, 128);
  }

  std::vector<Bytes> messages;
  std::mt19937 sizes(3);
  for (std::uint32_t i = 0; i < 120; ++i) {
    messages.push_back(pattern(1 + sizes() % 20000, i));
  }
  Bytes expected_stream;
  for (const Bytes& m : messages) expected_stream.insert(expected_stream.end(), m.begin(), m.end());

  std::size_t next = 0;
  std::vector<Bytes> got_messages;
  Bytes got_stream;
  Bytes buf(1 << 20);
  while (got_stream.size() < expected_stream.size() && link.now < 600'000) {
    while (next < messages.size() && link.a.waiting_segments() < 256) {
      ASSERT_TRUE(link.a.send(messages[next]).has_value());
      ++next;
    }
    link.step();
    while (auto n = link.b.recv(buf)) {
      got_stream.insert(got_stream.end(), buf.begin(), buf.begin() + *n);
      got_messages.emplace_back(buf.begin(), buf.begin() + *n);
    }
  }
  ASSERT_EQ(got_stream.size(), expected_stream.size()) << "stalled at " << link.now << " ms";
  EXPECT_TRUE(got_stream == expected_stream);
  if (!c.stream) {
    EXPECT_TRUE(got_messages == messages);
  }
  EXPECT_FALSE(link.a.is_dead());
}

INSTANTIATE_TEST_SUITE_P(Paths, KcpPathTest,
                         ::testing::Values(PathCase{"clean", {0, 0, 5, 5}, true},
                                           PathCase{"loss", {0.2, 0, 5, 5}, true},
                                           PathCase{"reorder", {0, 0, 1, 40}, true},
                                           PathCase{"duplicate", {0, 0.3, 5, 5}, true},
                                           PathCase{"all_stream", {0.1, 0.1, 1, 40}, true},
                                           PathCase{"all_messages", {0.1, 0.1, 1, 40}, false}),
                         [](const auto& info) { return info.param.name; });

std::vector<std::uint8_t> header_bytes(KcpSegmentHeader h) {
  std::vector<std::uint8_t> out(KCP_OVERHEAD);
  encode_kcp_header(h, out.data());
  return out;
}

// The bytes on the wire are the standard segment layout, so a foreign KCP peer understands us
// and we understand it.
TEST(KcpWire, SegmentLayoutMatchesStandardKcp) {
  std::vector<Bytes> sent;
  Kcp a(kConv, [&](std::span<const std::uint8_t> d) { sent.emplace_back(d.begin(), d.end()); });
  a.set_stream(true);
  a.set_nodelay(0, 100, 0, 1);  // without congestion control the first flush sends at once
  ASSERT_EQ(a.send(Bytes{'h', 'i'}).value(), 2u);
  ASSERT_EQ(a.send(Bytes{'!'}).value(), 1u);
  EXPECT_EQ(a.waiting_segments(), 1u) << "stream mode tops up the last queued segment";
  a.update(0x01020304);

  ASSERT_EQ(sent.size(), 1u);
  const Bytes expected = {0x6E, 0x6F, 0x75, 0x71,  // conv "quon" little-endian
                          81,   0,                 // push, frg 0
                          128,  0,                 // wnd
                          0x04, 0x03, 0x02, 0x01,  // ts
                          0,    0,    0,    0,     // sn
                          0,    0,    0,    0,     // una
                          3,    0,    0,    0,     // len
                          'h',  'i',  '!'};
  EXPECT_EQ(sent[0], expected);

  // A peer's acknowledgement of sn 0 clears the send buffer.
  ASSERT_TRUE(a.input(header_bytes({kConv, KcpCommand::Ack, 0, 64, 0x01020304, 0, 1, 0})));
  EXPECT_EQ(a.waiting_segments(), 0u);
  EXPECT_EQ(a.remote_window(), 64u);

  // Two fragments of one message in one datagram, second fragment first.
  Kcp b(kConv, nullptr);
  Bytes datagram;
  for (auto [sn, frg, text] : {std::tuple{1u, 0, "lo"}, std::tuple{0u, 1, "hel"}}) {
    std::string s = text;
    Bytes h = header_bytes({kConv, KcpCommand::Push, static_cast<std::uint8_t>(frg), 128, 0, sn, 0,
                            static_cast<std::uint32_t>(s.size())});
    datagram.insert(datagram.end(), h.begin(), h.end());
    datagram.insert(datagram.end(), s.begin(), s.end());
  }
  ASSERT_TRUE(b.input(datagram));
  EXPECT_EQ(b.peek_size(), 5u);
  Bytes small(4);
  EXPECT_EQ(b.recv(small).error(), KcpError::BufferTooSmall);
  Bytes buf(16);
  ASSERT_EQ(b.recv(buf).value(), 5u);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 5), "hello");
}

// Malformed datagrams are refused without disturbing the conversation.
TEST(KcpWire, RejectsMalformedInput) {
  Bytes good = header_bytes({kConv, KcpCommand::Push, 0, 128, 0, 0, 0, 1});
  good.push_back('x');
  Bytes other_conv = good;
  other_conv[0] ^= 1;
  Bytes bad_cmd = good;
  bad_cmd[4] = 90;
  Bytes long_len = good;
  long_len[20] = 200;

  struct Case {
    Bytes bytes;
    KcpError error;
  };
  for (const Case& c :
       {Case{Bytes(10, 0), KcpError::Truncated}, Case{other_conv, KcpError::WrongConversation},
        Case{bad_cmd, KcpError::BadCommand}, Case{long_len, KcpError::Truncated}}) {
    Kcp k(kConv, nullptr);
    auto r = k.input(c.bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(k.peek_size().has_value());
    ASSERT_TRUE(k.input(good));
    EXPECT_EQ(k.peek_size(), 1u);
  }
}

// Headers are not authenticated, so anyone on the peer's address can send these; found by
// fuzzing. Each must leave the conversation working.
TEST(KcpWire, HostileSegmentsLeaveTheConversationSound) {
  // Two acknowledgements echoing a timestamp 2^31 ms away: a round trip no timer may follow.
  Bytes far_acks;
  for (int i = 0; i < 2; ++i) {
    Bytes h = header_bytes({kConv, KcpCommand::Ack, 0, 128, 0x80000001, 0, 0, 0});
    far_acks.insert(far_acks.end(), h.begin(), h.end());
  }
  Kcp a(kConv, nullptr);
  // Segment 0 is in flight: only what was sent may be acknowledged.
  a.set_nodelay(-1, -1, -1, 1);
  ASSERT_TRUE(a.send(Bytes{1}));
  a.update(0);
  ASSERT_TRUE(a.input(far_acks));
  EXPECT_EQ(a.rto(), Kcp::kMaxRto);

  // An empty push segment is an empty message, not a copy from nowhere.
  Kcp b(kConv, nullptr);
  ASSERT_TRUE(b.input(header_bytes({kConv, KcpCommand::Push, 0, 128, 0, 0, 0, 0})));
  Bytes text = header_bytes({kConv, KcpCommand::Push, 0, 128, 0, 1, 0, 2});
  text.push_back('o');
  text.push_back('k');
  ASSERT_TRUE(b.input(text));
  Bytes buf(8);
  EXPECT_EQ(b.recv(buf).value(), 0u);
  ASSERT_EQ(b.recv(buf).value(), 2u);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 2), "ok");
}

// Times (virtual ms) at which side a put a push segment with sequence number 0 on the wire.
std::vector<std::uint32_t> resend_times(Link& link, std::uint32_t until) {
  std::vector<std::uint32_t> times;
  std::size_t seen = 0;
  while (link.now < until) {
    link.step();
    auto headers = link.ab.headers();
    for (; seen < headers.size(); ++seen) {
      if (headers[seen].cmd == KcpCommand::Push && headers[seen].sn == 0) {
        times.push_back(link.now);
      }
    }
  }
  return times;
}

// With no acknowledgement at all, the retransmission timeout backs off as the mode prescribes,
// and the link is declared dead after the dead-link count.
TEST(KcpTimers, RetransmissionBacksOff) {
  struct Case {
    int nodelay;
    std::vector<std::uint32_t> gaps;  // between consecutive transmissions
  };
  for (const Case& c : {Case{0, {225, 400, 800, 1600}}, Case{1, {200, 300, 450, 675}},
                        Case{2, {200, 300, 400, 500}}}) {
    SCOPED_TRACE(c.nodelay);
    Link link({1.0, 0, 1, 1}, 1);
    link.a.set_nodelay(c.nodelay, 10, 0, 1);
    link.a.set_min_rto(100);
    link.a.set_dead_link(5);
    ASSERT_TRUE(link.a.send(Bytes{1}));
    auto times = resend_times(link, 5000);
    ASSERT_GE(times.size(), c.gaps.size() + 1);
    for (std::size_t i = 0; i < c.gaps.size(); ++i) {
      std::uint32_t gap = times[i + 1] - times[i];
      EXPECT_GE(gap, c.gaps[i]) << i;
      EXPECT_LE(gap, c.gaps[i] + 10) << i;  // flushes happen on the 10 ms interval
    }
    EXPECT_TRUE(link.a.is_dead());
  }
}

// Measured round trips set the timeout: the RTT and half of it again, not the 200 ms default.
TEST(KcpTimers, RtoFollowsMeasuredRoundTrip) {
  Link link({0, 0, 50, 50}, 1);
  link.configure_fast();
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(link.a.send(Bytes(100, 1)));
    for (int t = 0; t < 20; ++t) link.step();
  }
  EXPECT_GE(link.a.rto(), 145u);
  EXPECT_LE(link.a.rto(), 160u);
}

// Bulk data through a slow link keeps a queue standing there, and the round trip is mostly that
// queue: steady, so its variance shrinks to nothing. When the peer's acknowledgements are held
// up now and then (its thread not getting its turn for 30 ms), the round trip rises by a fifth
// for a moment; a timeout of the round trip plus a few ms then sends again segments still on
// their way, each copy lengthening the queue for every segment behind it.
TEST(KcpTimers, AckHeldUpBehindAStandingQueueSendsNothingTwice) {
  // 4 Mbit/s towards the peer with 10 ms on top each way; 64 KB in flight, about 130 ms of queue.
  Link link({0, 0, 10, 10, 500}, 1);
  link.configure_fast();
  link.a.set_window_size(48, 0);
  const Bytes block(16 * 1024, 7);
  Bytes got(64 * 1024);
  constexpr std::uint32_t kEnd = 4000;
  // The first second fills the queue: round trips grow from 20 ms to its length meanwhile.
  std::uint64_t after_start = 0;
  while (link.now < kEnd) {
    if (link.now == 1000) after_start = link.a.timeout_retransmissions();
    if (link.a.waiting_segments() < 48) ASSERT_TRUE(link.a.send(block));
    ++link.now;
    for (const Bytes& d : link.ab.due(link.now)) (void)link.b.input(d);
    if (link.now % 1000 >= 30) {  // the first 30 ms of each second the answers wait
      for (const Bytes& d : link.ba.due(link.now)) (void)link.a.input(d);
    }
    link.a.update(link.now);
    link.b.update(link.now);
    while (link.b.recv(got)) {
    }
  }
  EXPECT_GT(link.a.acknowledged_bytes(), kEnd * 500 * 8 / 10);  // the link was kept busy
  EXPECT_EQ(link.a.timeout_retransmissions() - after_start, 0u);
}

// A segment lost once is resent after duplicate acknowledgements, well before its timeout;
// without fast resend it waits for the timeout.
TEST(KcpTimers, FastResendOnDuplicateAcks) {
  for (int resend : {2, 0}) {
    SCOPED_TRACE(resend);
    Link link({0, 0, 20, 20}, 1);
    for (Kcp* k : {&link.a, &link.b}) {
      k->set_nodelay(1, 10, resend, 1);
      k->set_mtu(50);  // one segment per datagram, at most two acks per datagram
    }
    link.ab.drop_next(1);
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(link.a.send(Bytes(26, static_cast<std::uint8_t>(i))));
    auto times = resend_times(link, 400);
    ASSERT_GE(times.size(), 2u);
    if (resend > 0) {
      EXPECT_LT(times[1] - times[0], 100u);
      EXPECT_GE(link.a.fast_retransmissions(), 1u);
    } else {
      EXPECT_GE(times[1] - times[0], 200u);
      EXPECT_EQ(link.a.fast_retransmissions(), 0u);
    }
  }
}

// What the stream still holds is counted in bytes from send() until the peer acknowledges it,
// whether the acknowledgement is a segment's own or a later una, and also over a lossy path that
// resends; the shortest round trip is about the path's delay both ways.
TEST(KcpAccounting, CountsStreamBytesUntilThePeerAcknowledgesThem) {
  for (double loss : {0.0, 0.2}) {
    SCOPED_TRACE(loss);
    Link link({loss, 0, 15, 15}, 7);
    link.configure_fast();
    for (Kcp* k : {&link.a, &link.b}) k->set_stream(true);
    EXPECT_FALSE(link.a.min_rtt());
    ASSERT_TRUE(link.a.send(Bytes(5'000, 1)));
    ASSERT_TRUE(link.a.send(Bytes(700, 2)));  // tops up the last segment
    EXPECT_EQ(link.a.unacknowledged_bytes(), 5'700u);
    EXPECT_EQ(link.a.acknowledged_bytes(), 0u);
    for (int t = 0; t < 5 && link.a.acknowledged_bytes() == 0; ++t) link.step();
    EXPECT_EQ(link.a.unacknowledged_bytes(), 5'700u) << "nothing back before a round trip";
    Bytes got(8'000);
    for (int t = 0; t < 2'000 && link.a.unacknowledged_bytes() > 0; ++t) {
      link.step();
      while (link.b.recv(got)) {
      }
    }
    EXPECT_EQ(link.a.unacknowledged_bytes(), 0u);
    EXPECT_EQ(link.a.acknowledged_bytes(), 5'700u);
    ASSERT_TRUE(link.a.min_rtt());
    EXPECT_GE(*link.a.min_rtt(), 30u);
    EXPECT_LE(*link.a.min_rtt(), 45u) << "the delay both ways and the peer's 10 ms update";
  }
}

// Segments acknowledged beyond a lost one are not yet the peer's program's: the bytes held in
// order stay before the gap until its resend arrives, however many later segments came through.
TEST(KcpAccounting, BytesAcknowledgedBeyondAGapCountOnceItIsFilled) {
  Link link({0, 0, 15, 15}, 7);
  link.configure_fast();
  link.ab.drop_next(1);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(link.a.send(Bytes(1'000, static_cast<std::uint8_t>(i))));
  Bytes got(2'000);
  for (int t = 0; t < 2'000 && link.a.waiting_segments() == 6; ++t) link.step();
  ASSERT_LT(link.a.waiting_segments(), 6u) << "the segments after the lost one were acknowledged";
  EXPECT_EQ(link.a.acknowledged_bytes(), 0u);
  EXPECT_EQ(link.a.unacknowledged_bytes(), 6'000u);
  EXPECT_FALSE(link.b.recv(got)) << "the peer's program has nothing before the gap is filled";
  for (int t = 0; t < 2'000 && link.a.unacknowledged_bytes() > 0; ++t) link.step();
  EXPECT_EQ(link.a.acknowledged_bytes(), 6'000u);
  EXPECT_EQ(link.a.waiting_segments(), 0u);
}

// A receiver that stops reading closes its window; the sender stops, probes after 7 s, and
// resumes as soon as the receiver reads again.
TEST(KcpWindows, StalledReceiverClosesWindowThenRecovers) {
  Link link({0, 0, 5, 5}, 1);
  link.configure_fast();
  for (Kcp* k : {&link.a, &link.b}) k->set_window_size(32, 128);
  const std::size_t total = 300;
  for (std::size_t i = 0; i < total; ++i) ASSERT_TRUE(link.a.send(Bytes(10, 7)));

  while (link.now < 1000) link.step();
  EXPECT_EQ(link.a.remote_window(), 0u);
  EXPECT_EQ(link.a.waiting_segments(), total - 128);
  auto pushes = [&] {
    auto hs = link.ab.headers();
    return std::count_if(hs.begin(), hs.end(),
                         [](const auto& h) { return h.cmd == KcpCommand::Push; });
  };
  auto pushes_when_stalled = pushes();

  auto count = [](const Wire& w, KcpCommand cmd) {
    auto hs = w.headers();
    return std::count_if(hs.begin(), hs.end(), [&](const auto& h) { return h.cmd == cmd; });
  };
  while (link.now < 6500) link.step();
  EXPECT_EQ(count(link.ab, KcpCommand::WindowAsk), 0);
  while (link.now < 16000) link.step();
  EXPECT_GE(count(link.ab, KcpCommand::WindowAsk), 1);
  EXPECT_GE(count(link.ba, KcpCommand::WindowTell), 1);
  EXPECT_EQ(pushes(), pushes_when_stalled) << "nothing new is pushed into a closed window";

  std::size_t received = 0;
  Bytes buf(64);
  std::uint32_t resume_at = link.now;
  while (received < total && link.now < resume_at + 500) {
    while (link.b.recv(buf)) ++received;
    link.step();
  }
  EXPECT_EQ(received, total);
}

}  // namespace
}  // namespace quonvel::transport
