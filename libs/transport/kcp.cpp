/*
 * A KCP-style reliable protocol over datagrams: fragmentation, acknowledgement, retransmission and
 * congestion control. send() splits a message into segments on snd_queue_. update() sets the clock
 * and calls flush(), which sends acknowledgements and window messages, moves queued segments into
 * snd_buf_ as the windows allow, and transmits or retransmits them, packed into datagrams of up to
 * mtu_ bytes through output_. input() parses the peer's datagrams: it frees acknowledged segments,
 * reorders pushes in rcv_buf_ into rcv_queue_, and watches for link silence or stalled
 * acknowledgements. recv() reassembles whole messages from rcv_queue_, and check() says when
 * update() is next needed; flush() does nothing until update() has run once.
 */
#include "transport/kcp.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace quonvel::transport {

namespace {

// Sequence numbers and time stamps wrap at 32 bits; order is decided by the signed difference.
std::int32_t diff(std::uint32_t later, std::uint32_t earlier) {
  // Example: later 1, earlier 0xFFFFFFFF gives 2, so 1 counts as after 0xFFFFFFFF across the wrap.
  return static_cast<std::int32_t>(later - earlier);
}

// Every multi-byte header field is little-endian, low byte first; the get_ helpers read back
// exactly what the put_ helpers write.
void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint16_t get_u16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t get_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// A plain range check between the Push and WindowTell enumerator values, so any byte whose value
// lies in that range passes.
bool known_command(std::uint8_t cmd) {
  return cmd >= static_cast<std::uint8_t>(KcpCommand::Push) &&
         cmd <= static_cast<std::uint8_t>(KcpCommand::WindowTell);
}

}  // namespace

// The final return covers values outside the enumerators, such as an integer cast to KcpError.
const char* to_text(KcpError error) {
  switch (error) {
    case KcpError::NothingReady:
      return "no complete message waiting";
    case KcpError::BufferTooSmall:
      return "receive buffer too small for the next message";
    case KcpError::Empty:
      return "nothing to send";
    case KcpError::TooManyFragments:
      return "message needs too many fragments";
    case KcpError::Truncated:
      return "truncated segment";
    case KcpError::WrongConversation:
      return "segment of another conversation";
    case KcpError::BadCommand:
      return "unknown segment command";
  }
  return "unknown KCP error";
}

// Writes 24 bytes: conv at 0, cmd at 4, frg at 5, wnd at 6, ts at 8, sn at 12, una at 16, len at
// 20; `out` must have room for all of them.
void encode_kcp_header(const KcpSegmentHeader& h, std::uint8_t* out) {
  put_u32(out, h.conv);
  out[4] = static_cast<std::uint8_t>(h.cmd);
  out[5] = h.frg;
  put_u16(out + 6, h.wnd);
  put_u32(out + 8, h.ts);
  put_u32(out + 12, h.sn);
  put_u32(out + 16, h.una);
  put_u32(out + 20, h.len);
}

// Fails only on a short input; cmd and len are not checked here, and input() checks both before
// using them.
std::optional<KcpSegmentHeader> decode_kcp_header(std::span<const std::uint8_t> in) {
  if (in.size() < KCP_OVERHEAD) return std::nullopt;
  const std::uint8_t* p = in.data();
  KcpSegmentHeader h;
  h.conv = get_u32(p);
  h.cmd = static_cast<KcpCommand>(p[4]);
  h.frg = p[5];
  h.wnd = get_u16(p + 6);
  h.ts = get_u32(p + 8);
  h.sn = get_u32(p + 12);
  h.una = get_u32(p + 16);
  h.len = get_u32(p + 20);
  return h;
}

// Reserving mtu_ lets emit() pack a full datagram into out_ without growing it.
Kcp::Kcp(std::uint32_t conv, Output output) : conv_(conv), output_(std::move(output)) {
  out_.reserve(mtu_);
}

// A negative argument leaves that setting as it is. The interval is clamped to 10..5000 ms, so 1
// becomes 10, and nodelay also picks the minimum retransmission timeout.
void Kcp::set_nodelay(int nodelay, int interval, int resend, int no_cwnd) {
  if (nodelay >= 0) {
    nodelay_ = static_cast<std::uint32_t>(nodelay);
    rx_minrto_ = nodelay_ != 0 ? kMinRtoNoDelay : kMinRtoNormal;
  }
  if (interval >= 0) interval_ = static_cast<std::uint32_t>(std::clamp(interval, 10, 5000));
  if (resend >= 0) fastresend_ = static_cast<std::uint32_t>(resend);
  if (no_cwnd >= 0) no_cwnd_ = no_cwnd != 0;
}

// Segments already on snd_queue_ keep the size they were cut at; only later send() calls use the
// new mss_.
bool Kcp::set_mtu(std::uint32_t mtu) {
  if (mtu < 50) return false;
  mtu_ = mtu;
  mss_ = mtu - KCP_OVERHEAD;
  out_.reserve(mtu_);
  return true;
}

// Zero keeps the current size. The receive window never drops below kFragmentLimit, and send()
// allows fewer fragments than that, so a whole message fits in rcv_queue_, which peek_size() needs
// before recv() can deliver it.
void Kcp::set_window_size(std::uint32_t send_window, std::uint32_t receive_window) {
  if (send_window > 0) snd_wnd_ = send_window;
  if (receive_window > 0) rcv_wnd_ = std::max(receive_window, kFragmentLimit);
}

// Returns how many bytes were taken. In message mode frg counts down to 0 on the last fragment:
// with mss_ 1000, 2500 bytes give three segments of 1000, 1000 and 500 bytes with frg 2, 1, 0.
std::expected<std::size_t, KcpError> Kcp::send(std::span<const std::uint8_t> data) {
  if (data.empty()) return std::unexpected(KcpError::Empty);
  std::size_t offset = 0;

  // Stream mode first tops up the last queued, still unsent segment, since message boundaries do
  // not matter there.
  if (stream_ && !snd_queue_.empty()) {
    Segment& last = snd_queue_.back();
    if (last.data.size() < mss_) {
      std::size_t take = std::min<std::size_t>(mss_ - last.data.size(), data.size());
      last.data.insert(last.data.end(), data.begin(), data.begin() + take);
      last.h.frg = 0;
      offset = take;
      accepted_bytes_ += take;
      if (offset == data.size()) return offset;
    }
  }

  std::size_t rest = data.size() - offset;
  std::size_t count = (rest + mss_ - 1) / mss_;
  // The check comes before anything is queued, so a rejected message leaves no fragments behind;
  // in stream mode the bytes already merged above are reported as a partial count.
  if (count >= kFragmentLimit) {
    if (stream_ && offset > 0) return offset;
    return std::unexpected(KcpError::TooManyFragments);
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t size = std::min<std::size_t>(mss_, rest);
    Segment seg;
    seg.data.assign(data.begin() + offset, data.begin() + offset + size);
    seg.h.frg = stream_ ? 0 : static_cast<std::uint8_t>(count - i - 1);
    snd_queue_.push_back(std::move(seg));
    accepted_bytes_ += size;
    offset += size;
    rest -= size;
  }
  return offset;
}

// A message is complete once its first segment's frg + 1 segments are queued: frg 2 needs three.
// The sum stops at the fragment with frg 0.
std::optional<std::size_t> Kcp::peek_size() const {
  if (rcv_queue_.empty()) return std::nullopt;
  const Segment& first = rcv_queue_.front();
  if (first.h.frg == 0) return first.data.size();
  if (rcv_queue_.size() < static_cast<std::size_t>(first.h.frg) + 1) return std::nullopt;
  std::size_t total = 0;
  for (const Segment& seg : rcv_queue_) {
    total += seg.data.size();
    if (seg.h.frg == 0) break;
  }
  return total;
}

// On BufferTooSmall nothing is removed, so the caller can retry with a buffer of peek_size()
// bytes.
std::expected<std::size_t, KcpError> Kcp::recv(std::span<std::uint8_t> out) {
  std::optional<std::size_t> size = peek_size();
  if (!size) return std::unexpected(KcpError::NothingReady);
  if (out.size() < *size) return std::unexpected(KcpError::BufferTooSmall);

  // A full queue advertised a zero window; once there is room again the peer must hear so.
  bool was_full = rcv_queue_.size() >= rcv_wnd_;
  std::size_t n = 0;
  while (!rcv_queue_.empty()) {
    Segment seg = std::move(rcv_queue_.front());
    rcv_queue_.pop_front();
    // An empty segment has no buffer to copy from.
    if (!seg.data.empty()) std::memcpy(out.data() + n, seg.data.data(), seg.data.size());
    n += seg.data.size();
    if (seg.h.frg == 0) break;
  }
  // Removing segments frees room in rcv_queue_, so in-order segments that the window held back in
  // rcv_buf_ move in now.
  move_ready_to_queue();
  if (was_full && rcv_queue_.size() < rcv_wnd_) ask_tell_ = true;
  return n;
}

// A datagram holds segments back to back. The first bad segment ends parsing and sets the result,
// but what earlier segments did stays; trailing bytes shorter than a header are ignored without
// error.
std::expected<void, KcpError> Kcp::input(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < KCP_OVERHEAD) return std::unexpected(KcpError::Truncated);
  std::uint32_t prev_una = snd_una_;
  // Comparing acked_bytes_ after the loop tells whether this datagram acknowledged anything at
  // all.
  const std::uint64_t acked_before = acked_bytes_;
  // How the path looked before this datagram.
  const bool was_silent = heard_ && diff(current_, last_heard_) >= std::int32_t{kLinkSilence};
  const bool was_stalled = ack_stalled(current_);
  bool heard = false;
  bool have_ack = false;
  std::uint32_t max_ack = 0;
  // The latest of our transmissions the peer answered in this datagram: the path carried it.
  std::optional<std::uint32_t> answered_sent_at;
  std::expected<void, KcpError> result;

  while (datagram.size() >= KCP_OVERHEAD) {
    // Decoding cannot fail here: the loop condition guarantees a whole header.
    KcpSegmentHeader h = *decode_kcp_header(datagram);
    if (h.conv != conv_) {
      result = std::unexpected(KcpError::WrongConversation);
      break;
    }
    // Comparing against the bytes left, rather than adding len to the header size, keeps a huge
    // len from overflowing.
    if (datagram.size() - KCP_OVERHEAD < h.len) {
      result = std::unexpected(KcpError::Truncated);
      break;
    }
    if (!known_command(static_cast<std::uint8_t>(h.cmd))) {
      result = std::unexpected(KcpError::BadCommand);
      break;
    }
    std::span<const std::uint8_t> payload = datagram.subspan(KCP_OVERHEAD, h.len);
    datagram = datagram.subspan(KCP_OVERHEAD + h.len);
    // No peer acknowledges what was never sent: such a segment is not the peer's, and taking
    // its una would throw away every segment still waiting, for good.
    if (diff(h.una, snd_nxt_) > 0) continue;
    heard = true;

    // Every accepted segment overwrites the remote window, so the last one in the datagram wins.
    rmt_wnd_ = h.wnd;
    remove_acknowledged(h.una);
    shrink_send_buffer();

    switch (h.cmd) {
      case KcpCommand::Ack:
        // An acknowledgement at or beyond snd_nxt_ is for nothing we sent and is ignored.
        if (diff(h.sn, snd_nxt_) >= 0) break;  // beyond what was sent
        // ts echoes our own send time; an echo from the future gives no round-trip sample.
        if (diff(current_, h.ts) >= 0) {
          update_rtt(diff(current_, h.ts));
          if (!answered_sent_at || diff(h.ts, *answered_sent_at) > 0) answered_sent_at = h.ts;
        }
        remove_acked_segment(h.sn);
        shrink_send_buffer();
        // Only the highest acknowledged sn is passed to count_fast_ack(), once per datagram.
        if (!have_ack || diff(h.sn, max_ack) > 0) max_ack = h.sn;
        have_ack = true;
        break;
      case KcpCommand::Push:
        // Pushes inside the window are acknowledged even when already received, so a lost
        // acknowledgement is repeated; only those at or after rcv_nxt_ are stored. Pushes beyond
        // the window are neither acknowledged nor stored.
        if (diff(h.sn, rcv_nxt_ + rcv_wnd_) < 0) {
          acklist_.emplace_back(h.sn, h.ts);
          if (trace_) {
            trace_(fmt::format("push sn {} len {} arrived ({}; expecting sn {})", h.sn, h.len,
                               diff(h.sn, rcv_nxt_) >= 0 ? "new or held" : "already had",
                               rcv_nxt_));
          }
          if (diff(h.sn, rcv_nxt_) >= 0) {
            Segment seg;
            seg.h = h;
            seg.data.assign(payload.begin(), payload.end());
            accept_push(std::move(seg));
          }
        }
        break;
      case KcpCommand::WindowAsk:
        // The reply goes out as a WindowTell in the next flush(). A WindowTell needs nothing more,
        // because its wnd was already taken above.
        ask_tell_ = true;
        break;
      case KcpCommand::WindowTell:
        break;
    }
  }

  if (heard) {
    const bool acknowledged = acked_bytes_ != acked_before;
    if (acknowledged) last_acked_ = current_;
    if (trace_ && was_silent) {
      trace_(fmt::format("heard again after {} ms of silence", diff(current_, last_heard_)));
    }
    // Segments are marked for immediate resend when the peer is heard after a silence, or when
    // acknowledgements resume after a stall.
    if (was_silent || (was_stalled && acknowledged)) {
      restart_after_return(was_silent ? "heard again" : "acknowledged again",
                           lost_before(answered_sent_at));
    }
    heard_ = true;
    last_heard_ = current_;
  }
  if (have_ack) count_fast_ack(max_ack);
  if (trace_ && snd_una_ != prev_una) {
    trace_(fmt::format("acknowledged up to sn {} ({} in flight, {} queued)", snd_una_,
                       snd_buf_.size(), snd_queue_.size()));
  }

  // Grow the congestion window when the peer acknowledged new data.
  if (diff(snd_una_, prev_una) > 0 && cwnd_ < rmt_wnd_) {
    // Slow start adds one segment for each datagram that advances una. Congestion avoidance grows
    // incr_ by about mss²/incr_ + mss/16: with mss_ 1000 and incr_ 10000 that is +162, and cwnd_
    // only reaches 11 once incr_ reaches 11000.
    if (cwnd_ < ssthresh_) {
      ++cwnd_;
      incr_ += mss_;
    } else {
      if (incr_ < mss_) incr_ = mss_;
      incr_ += (mss_ * mss_) / incr_ + (mss_ / 16);
      if ((cwnd_ + 1) * mss_ <= incr_) cwnd_ = (incr_ + mss_ - 1) / mss_;
    }
    // The congestion window never exceeds what the peer advertised.
    if (cwnd_ > rmt_wnd_) {
      cwnd_ = rmt_wnd_;
      incr_ = rmt_wnd_ * mss_;
    }
  }
  return result;
}

void Kcp::update_rtt(std::int64_t rtt) {
  // The sample comes from a timestamp the peer echoes, so it may be anything: no round trip
  // counts for more than the longest timeout, and the sums below stay far from overflow.
  rtt = std::clamp<std::int64_t>(rtt, 0, kMaxRto);
  if (!min_rtt_ || rtt < *min_rtt_) min_rtt_ = static_cast<std::uint32_t>(rtt);
  // The first sample sets both estimates directly. Later samples update the variance against the
  // old srtt before srtt itself moves.
  if (rx_srtt_ == 0) {
    rx_srtt_ = rtt;
    rx_rttval_ = rtt / 2;
  } else {
    std::int64_t delta = rtt > rx_srtt_ ? rtt - rx_srtt_ : rx_srtt_ - rtt;
    rx_rttval_ = (3 * rx_rttval_ + delta) / 4;
    rx_srtt_ = (7 * rx_srtt_ + rtt) / 8;
    if (rx_srtt_ < 1) rx_srtt_ = 1;
  }
  // Half the round trip again at least: bulk data keeps a queue standing in the path, whose
  // round trip drifts up faster than the variance follows, and each segment sent again while
  // its first copy still waits there lengthens that queue for every segment behind it.
  std::int64_t rto = rx_srtt_ + std::max<std::int64_t>({interval_, 4 * rx_rttval_, rx_srtt_ / 2});
  // Example: a first sample of 100 gives srtt 100 and rttval 50, so rto = 100 + max(interval, 200,
  // 50) = 300 when the interval is at most 200, then clamped to rx_minrto_..kMaxRto.
  rx_rto_ = static_cast<std::uint32_t>(std::clamp<std::int64_t>(rto, rx_minrto_, kMaxRto));
}

// The stall limit is at least kAckStall, and at least twice the current timeout.
std::uint32_t Kcp::ack_stall_limit() const { return std::max(kAckStall, 2 * rx_rto_); }

// Nothing in flight, or an oldest segment not yet transmitted, is never a stall.
bool Kcp::ack_stalled(std::uint32_t now) const {
  if (snd_buf_.empty() || snd_buf_.front().xmit == 0) return false;
  // Since the oldest waiting segment first left, or since the last acknowledgement if later.
  const std::uint32_t sent = snd_buf_.front().sent_at;
  const std::uint32_t since = diff(last_acked_, sent) > 0 ? last_acked_ : sent;
  return diff(now, since) >= static_cast<std::int32_t>(ack_stall_limit());
}

// A probe is scheduled only when acknowledgements have stalled while the peer is still heard
// within kLinkSilence, and the oldest segment has gone out at least twice; it falls kStallProbe
// after that segment's last transmission.
std::optional<std::uint32_t> Kcp::next_stall_probe(std::uint32_t now) const {
  if (!ack_stalled(now) || !heard_ || diff(now, last_heard_) >= std::int32_t{kLinkSilence}) {
    return std::nullopt;
  }
  const Segment& oldest = snd_buf_.front();
  if (oldest.xmit < 2) return std::nullopt;  // not lost yet
  return oldest.h.ts + kStallProbe;          // h.ts: its last transmission
}

// Example without an answer: current_ 1000 and min_rtt_ 40 give 981, so segments last sent at 980
// or earlier are marked by restart_after_return().
std::uint32_t Kcp::lost_before(std::optional<std::uint32_t> answered_sent_at) const {
  // The path carried the transmission the peer answered: what left after it may be on its way.
  if (answered_sent_at) return *answered_sent_at;
  // Without an answer, what left within half the shortest round trip of the peer's datagram may
  // have crossed with it.
  return current_ - min_rtt_.value_or(0) / 2 + 1;
}

// Marked segments are resent by the next flush() with a fresh timeout instead of a backed-off one.
// link_returns_ counts only returns that marked something.
void Kcp::restart_after_return(const char* why, std::uint32_t sent_before) {
  std::size_t marked = 0;
  for (Segment& seg : snd_buf_) {
    // Whatever last left while the link was away was lost with it, whether it had been sent
    // again on a timeout or only once: a segment sent once shortly before the return would
    // otherwise wait out its whole timeout, which the round trip measured before the outage (a
    // loaded path's, say) may have made a second or more, and everything behind it with it.
    if (seg.xmit >= 1 && diff(sent_before, seg.h.ts) > 0) {
      seg.resend_now = true;
      ++marked;
    }
  }
  if (marked > 0) ++link_returns_;
  if (trace_) {
    trace_(fmt::format(
        "link return ({}): {} of {} in flight sent again at once, {} queued; rto {} srtt {} "
        "rttval {}; windows: remote {} send {}",
        why, marked, snd_buf_.size(), snd_queue_.size(), rx_rto_, rx_srtt_, rx_rttval_, rmt_wnd_,
        snd_wnd_));
  }
}

// snd_una_ becomes the first unacknowledged sn, or snd_nxt_ when nothing is in flight. Selectively
// acknowledged segments that una has now passed move their bytes into in_order_bytes_, which
// counts only the contiguously acknowledged prefix.
void Kcp::shrink_send_buffer() {
  snd_una_ = snd_buf_.empty() ? snd_nxt_ : snd_buf_.front().h.sn;
  std::erase_if(acked_ahead_, [&](const std::pair<std::uint32_t, std::uint32_t>& seg) {
    if (diff(seg.first, snd_una_) >= 0) return false;
    in_order_bytes_ += seg.second;
    return true;
  });
}

// Cumulative acknowledgement: every segment below una is freed and counted both as acknowledged
// and as in order.
void Kcp::remove_acknowledged(std::uint32_t una) {
  while (!snd_buf_.empty() && diff(una, snd_buf_.front().h.sn) > 0) {
    acked_bytes_ += snd_buf_.front().data.size();
    in_order_bytes_ += snd_buf_.front().data.size();
    snd_buf_.pop_front();
  }
}

// Acknowledgements outside snd_una_..snd_nxt_ are ignored. snd_buf_ is ordered by sn, so the
// search stops once past it. These bytes count toward in_order_bytes_ only when una later passes
// them.
void Kcp::remove_acked_segment(std::uint32_t sn) {
  if (diff(sn, snd_una_) < 0 || diff(sn, snd_nxt_) >= 0) return;
  for (auto it = snd_buf_.begin(); it != snd_buf_.end(); ++it) {
    if (it->h.sn == sn) {
      acked_bytes_ += it->data.size();
      acked_ahead_.emplace_back(sn, static_cast<std::uint32_t>(it->data.size()));
      snd_buf_.erase(it);
      return;
    }
    if (diff(sn, it->h.sn) < 0) return;
  }
}

// Every in-flight segment before sn gains one fast-ack count; sn itself and later segments are
// left alone.
void Kcp::count_fast_ack(std::uint32_t sn) {
  if (diff(sn, snd_una_) < 0 || diff(sn, snd_nxt_) >= 0) return;
  for (Segment& seg : snd_buf_) {
    if (diff(sn, seg.h.sn) < 0) break;
    if (sn != seg.h.sn) ++seg.fastack;
  }
}

// rcv_buf_ stays sorted by sn without duplicates; a second copy of a held segment is dropped.
void Kcp::accept_push(Segment seg) {
  std::uint32_t sn = seg.h.sn;
  // Walk back from the newest: arrivals are mostly in order.
  auto it = rcv_buf_.end();
  while (it != rcv_buf_.begin()) {
    auto prev = std::prev(it);
    if (prev->h.sn == sn) return;  // duplicate
    if (diff(sn, prev->h.sn) > 0) break;
    it = prev;
  }
  rcv_buf_.insert(it, std::move(seg));
  move_ready_to_queue();
}

// Moves consecutive segments starting at rcv_nxt_, stopping at the first gap or when rcv_queue_
// holds rcv_wnd_ segments; the rest wait in rcv_buf_ for recv() to make room.
void Kcp::move_ready_to_queue() {
  while (!rcv_buf_.empty() && rcv_buf_.front().h.sn == rcv_nxt_ && rcv_queue_.size() < rcv_wnd_) {
    rcv_queue_.push_back(std::move(rcv_buf_.front()));
    rcv_buf_.pop_front();
    ++rcv_nxt_;
  }
}

// The advertised window counts free slots in rcv_queue_ only, capped at 65535 for the 16-bit
// field.
std::uint16_t Kcp::unused_window() const {
  std::size_t used = rcv_queue_.size();
  if (used >= rcv_wnd_) return 0;
  return static_cast<std::uint16_t>(std::min<std::size_t>(rcv_wnd_ - used, 0xFFFF));
}

// Segments share a datagram until the next one would pass mtu_; then the packed datagram goes out
// first.
void Kcp::emit(const KcpSegmentHeader& header, std::span<const std::uint8_t> payload) {
  if (out_.size() + KCP_OVERHEAD + payload.size() > mtu_) emit_done();
  std::size_t at = out_.size();
  out_.resize(at + KCP_OVERHEAD);
  encode_kcp_header(header, out_.data() + at);
  out_.insert(out_.end(), payload.begin(), payload.end());
}

// Without an output callback the packed bytes are discarded.
void Kcp::emit_done() {
  if (out_.empty()) return;
  if (output_) output_(out_);
  out_.clear();
}

// Order within one flush: acknowledgements, window ask or tell, new segments admitted under the
// window, then first sends, resends and the stall probe.
void Kcp::flush() {
  if (!updated_) return;
  const std::uint32_t now = current_;
  // One window value is stamped on every segment sent in this flush.
  const std::uint16_t wnd = unused_window();

  KcpSegmentHeader ctl;
  ctl.conv = conv_;
  ctl.wnd = wnd;
  ctl.una = rcv_nxt_;

  ctl.cmd = KcpCommand::Ack;
  // Each acknowledgement is its own segment, echoing the push's ts so the peer can measure its
  // round trip.
  for (const auto& [sn, ts] : acklist_) {
    ctl.sn = sn;
    ctl.ts = ts;
    emit(ctl, {});
  }
  acklist_.clear();

  // A peer with a closed window is asked again, backing off from 7 s towards 120 s.
  if (rmt_wnd_ == 0) {
    // The first flush that sees a closed window only arms the timer; an ask goes out when it
    // expires, and each expiry grows the wait by half, up to kProbeLimit.
    if (probe_wait_ == 0) {
      probe_wait_ = kProbeInitial;
      ts_probe_ = now + probe_wait_;
    } else if (diff(now, ts_probe_) >= 0) {
      probe_wait_ = std::max(probe_wait_, kProbeInitial);
      probe_wait_ = std::min(probe_wait_ + probe_wait_ / 2, kProbeLimit);
      ts_probe_ = now + probe_wait_;
      ask_send_ = true;
    }
  } else {
    // An open window disarms the probe timer, so the next closure starts again from kProbeInitial.
    ts_probe_ = 0;
    probe_wait_ = 0;
  }
  ctl.sn = 0;
  ctl.ts = 0;
  if (ask_send_) {
    ctl.cmd = KcpCommand::WindowAsk;
    emit(ctl, {});
  }
  if (ask_tell_) {
    ctl.cmd = KcpCommand::WindowTell;
    emit(ctl, {});
  }
  ask_send_ = ask_tell_ = false;

  // The effective window is the smaller of our send window and the peer's, and also of cwnd_
  // unless congestion control is off.
  std::uint32_t cwnd = std::min(snd_wnd_, rmt_wnd_);
  if (!no_cwnd_) cwnd = std::min(cwnd_, cwnd);

  // Admits segments while fewer than cwnd are in flight: with una 100 and cwnd 32, sn up to 131.
  while (diff(snd_nxt_, snd_una_ + cwnd) < 0 && !snd_queue_.empty()) {
    Segment seg = std::move(snd_queue_.front());
    snd_queue_.pop_front();
    seg.h.conv = conv_;
    seg.h.cmd = KcpCommand::Push;
    seg.h.wnd = wnd;
    seg.h.ts = now;
    seg.h.sn = snd_nxt_++;
    seg.h.una = rcv_nxt_;
    seg.resendts = now;
    seg.rto = rx_rto_;
    seg.fastack = 0;
    seg.xmit = 0;
    snd_buf_.push_back(std::move(seg));
  }

  // A fast-resend setting of 0 means a threshold no count reaches.
  const std::uint32_t resent = fastresend_ > 0 ? fastresend_ : 0xFFFFFFFFu;
  // In normal mode a first timeout waits an extra eighth of the timeout.
  const std::uint32_t rtomin = nodelay_ == 0 ? (rx_rto_ >> 3) : 0;
  const std::optional<std::uint32_t> probe = next_stall_probe(now);
  bool probe_due = probe && diff(now, *probe) >= 0;
  bool changed = false;
  bool lost = false;

  for (Segment& seg : snd_buf_) {
    bool send_now = false;
    if (seg.xmit == 0) {
      send_now = true;
      seg.xmit = 1;
      seg.sent_at = now;
      seg.rto = rx_rto_;
      seg.resendts = now + seg.rto + rtomin;
    } else if (seg.resend_now) {
      // The link is back: no back-off from the outage, and the dead-link count starts again.
      send_now = true;
      seg.resend_now = false;
      seg.xmit = 2;
      seg.fastack = 0;
      seg.rto = rx_rto_;
      seg.resendts = now + seg.rto;
      ++return_xmit_;
    } else if (diff(now, seg.resendts) >= 0) {
      send_now = true;
      ++seg.xmit;
      ++timeout_xmit_;
      if (nodelay_ == 0) {
        seg.rto += std::max(seg.rto, rx_rto_);
      } else {
        std::uint32_t step = nodelay_ < 2 ? seg.rto : rx_rto_;
        seg.rto += step / 2;
      }
      seg.resendts = now + seg.rto;
      lost = true;
    } else if (seg.fastack >= resent) {
      if (seg.xmit <= fastlimit_ || fastlimit_ == 0) {
        send_now = true;
        ++seg.xmit;
        ++fast_xmit_;
        seg.fastack = 0;
        seg.resendts = now + seg.rto;
        changed = true;
      }
    }
    if (probe_due && !send_now) {
      // The oldest waiting segment as it is (its timers untouched): its acknowledgement is the
      // first sign that our direction is back.
      send_now = true;
      ++stall_probes_;
    }
    // Only the first segment in snd_buf_, the oldest, can serve as the stall probe.
    probe_due = false;
    if (send_now && trace_) {
      trace_(fmt::format("push sn {} len {} sent, time {} (rto {}, next in {} ms)", seg.h.sn,
                         seg.data.size(), seg.xmit, seg.rto, diff(seg.resendts, now)));
    }
    // Each copy gets a fresh ts, so the acknowledgement's echo times this copy; wnd and una carry
    // the current receive state.
    if (send_now) {
      seg.h.ts = now;
      seg.h.wnd = wnd;
      seg.h.una = rcv_nxt_;
      seg.h.len = static_cast<std::uint32_t>(seg.data.size());
      emit(seg.h, seg.data);
      // dead_ is set once any segment reaches dead_link_ transmissions and is not cleared here.
      if (seg.xmit >= dead_link_) dead_ = true;
    }
  }
  emit_done();

  // Example after a fast resend: 40 in flight and a threshold of 2 give ssthresh 20 (if at least
  // kMinSsthresh) and cwnd_ 22. A timeout below is applied afterwards and overrides this.
  if (changed) {
    std::uint32_t inflight = snd_nxt_ - snd_una_;
    ssthresh_ = std::max(inflight / 2, kMinSsthresh);
    cwnd_ = ssthresh_ + resent;
    incr_ = cwnd_ * mss_;
  }
  // A timeout halves the effective window into ssthresh and restarts from a single segment.
  if (lost) {
    ssthresh_ = std::max(cwnd / 2, kMinSsthresh);
    cwnd_ = 1;
    incr_ = mss_;
  }
  if (cwnd_ < 1) {
    cwnd_ = 1;
    incr_ = mss_;
  }
}

// Sets the clock and flushes each interval. With interval 100, ts_flush_ 1000 and current 1030, it
// flushes and moves ts_flush_ to 1100; at current 1250 it would be set to 1350. A jump of 10 s or
// more either way resynchronises the schedule.
void Kcp::update(std::uint32_t current) {
  current_ = current;
  if (!updated_) {
    updated_ = true;
    ts_flush_ = current;
  }
  std::int32_t slap = diff(current, ts_flush_);
  if (slap >= 10000 || slap < -10000) {
    ts_flush_ = current;
    slap = 0;
  }
  if (slap >= 0) {
    ts_flush_ += interval_;
    if (diff(current, ts_flush_) >= 0) ts_flush_ = current + interval_;
    flush();
  }
}

// A closed remote window is not quiet, because it still needs probing.
bool Kcp::quiet() const {
  return snd_queue_.empty() && snd_buf_.empty() && acklist_.empty() && !ask_send_ && !ask_tell_ &&
         rmt_wnd_ != 0;
}

// Returns the time of the next update() needed, never more than interval_ ahead, or current when a
// resend, an expired timer or a probe is already due. Nothing is changed.
std::uint32_t Kcp::check(std::uint32_t current) const {
  if (!updated_) return current;
  std::uint32_t ts_flush = ts_flush_;
  if (diff(current, ts_flush) >= 10000 || diff(current, ts_flush) < -10000) ts_flush = current;
  if (diff(current, ts_flush) >= 0) return current;

  std::int32_t wait = diff(ts_flush, current);
  if (auto probe = next_stall_probe(current)) {
    std::int32_t d = diff(*probe, current);
    if (d <= 0) return current;
    wait = std::min(wait, d);
  }
  for (const Segment& seg : snd_buf_) {
    if (seg.resend_now) return current;
    std::int32_t d = diff(seg.resendts, current);
    if (d <= 0) return current;
    wait = std::min(wait, d);
  }
  wait = std::min<std::int32_t>(wait, static_cast<std::int32_t>(interval_));
  return current + static_cast<std::uint32_t>(wait);
}

}  // namespace quonvel::transport
