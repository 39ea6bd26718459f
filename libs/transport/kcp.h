#pragma once
// A KCP control block: reliable, ordered delivery over an unreliable datagram path, speaking the
// standard KCP segment format so either end may be any conforming KCP peer.
//
// Every segment starts with a 24-byte little-endian header:
//   conv u32, cmd u8, frg u8, wnd u16, ts u32, sn u32, una u32, len u32
// followed by `len` payload bytes. Several segments may share one datagram (up to the MTU).
//
// Not thread-safe: one thread (the session's KCP driver) owns a control block and calls every
// method. The output callback runs on that thread from inside flush().

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace quonvel::transport {

inline constexpr std::uint32_t KCP_OVERHEAD = 24;

enum class KcpCommand : std::uint8_t {
  Push = 81,        // data
  Ack = 82,         // acknowledgement of one pushed segment
  WindowAsk = 83,   // "tell me your receive window"
  WindowTell = 84,  // announces the receive window
};

enum class KcpError {
  NothingReady,       // recv: no complete message is waiting
  BufferTooSmall,     // recv: the next message does not fit the caller's buffer
  Empty,              // send: nothing to send
  TooManyFragments,   // send: the message needs more fragments than a receive window holds
  Truncated,          // input: a header or payload runs past the end of the datagram
  WrongConversation,  // input: the datagram belongs to another conversation
  BadCommand,         // input: unknown command byte
};

const char* to_text(KcpError error);

// The decoded header of one segment.
struct KcpSegmentHeader {
  std::uint32_t conv = 0;
  KcpCommand cmd = KcpCommand::Push;
  std::uint8_t frg = 0;
  std::uint16_t wnd = 0;
  std::uint32_t ts = 0;
  std::uint32_t sn = 0;
  std::uint32_t una = 0;
  std::uint32_t len = 0;
};

// Encodes `header` into 24 bytes at `out`.
void encode_kcp_header(const KcpSegmentHeader& header, std::uint8_t* out);
// Decodes the header at the start of `in` (nullopt when shorter than 24 bytes). The command byte
// is taken as is; input() checks it.
std::optional<KcpSegmentHeader> decode_kcp_header(std::span<const std::uint8_t> in);

class Kcp {
 public:
  // Receives each datagram the control block wants sent to the peer.
  using Output = std::function<void(std::span<const std::uint8_t>)>;

  static constexpr std::uint32_t kDefaultMtu = 1400;
  static constexpr std::uint32_t kDefaultSendWindow = 32;
  static constexpr std::uint32_t kDefaultReceiveWindow = 128;
  static constexpr std::uint32_t kDefaultRto = 200;
  static constexpr std::uint32_t kMinRtoNormal = 100;
  static constexpr std::uint32_t kMinRtoNoDelay = 30;
  static constexpr std::uint32_t kMaxRto = 60000;
  static constexpr std::uint32_t kDefaultInterval = 100;
  static constexpr std::uint32_t kDefaultDeadLink = 20;
  static constexpr std::uint32_t kDefaultFastLimit = 5;
  static constexpr std::uint32_t kInitialSsthresh = 2;
  static constexpr std::uint32_t kMinSsthresh = 2;
  static constexpr std::uint32_t kProbeInitial = 7000;
  static constexpr std::uint32_t kProbeLimit = 120000;
  // A message may not need this many fragments (the frg byte and the peer's default window).
  static constexpr std::uint32_t kFragmentLimit = 128;
  // The link's return. A peer heard again after this long a silence, or acknowledging again
  // after nothing was acknowledged for this long (or two timeouts, if longer), has the path
  // back: what was lost meanwhile (everything last sent before the transmission the peer
  // answered, or before its datagram could have crossed ours) is sent again at once, its timeout
  // restarted from the measured round trip instead of waiting out the back-off the outage built up.
  static constexpr std::uint32_t kLinkSilence = 1000;
  static constexpr std::uint32_t kAckStall = 1000;
  // While the peer is heard but acknowledges nothing (our direction alone is cut), the oldest
  // waiting segment goes out this often between its backed-off resends, so that the first
  // acknowledgement after the cut comes within this time of the path's return.
  static constexpr std::uint32_t kStallProbe = 500;

  Kcp(std::uint32_t conv, Output output);
  Kcp(const Kcp&) = delete;
  Kcp& operator=(const Kcp&) = delete;

  // --- settings ---
  // nodelay: 0 off, 1 on, 2 on with a gentler back-off; interval clamped to 10..5000 ms;
  // resend: duplicate acknowledgements that trigger a fast resend (0 off); no_cwnd: 1 disables
  // congestion control. A negative argument leaves that setting as it is.
  void set_nodelay(int nodelay, int interval, int resend, int no_cwnd);
  // False (and no change) below 50 bytes.
  bool set_mtu(std::uint32_t mtu);
  // 0 leaves a window as it is; the receive window never goes below the fragment limit.
  void set_window_size(std::uint32_t send_window, std::uint32_t receive_window);
  void set_min_rto(std::uint32_t ms) { rx_minrto_ = ms; }
  void set_stream(bool on) { stream_ = on; }
  void set_dead_link(std::uint32_t retransmissions) { dead_link_ = retransmissions; }
  void set_fast_limit(std::uint32_t limit) { fastlimit_ = limit; }
  // Told of each event worth a developer's look, as a line of text: the link's return, every data
  // segment sent (why, and how often before) or arriving, the acknowledged point moving on. None
  // by default; nothing is formatted without one.
  using Trace = std::function<void(std::string_view)>;
  void set_trace(Trace trace) { trace_ = std::move(trace); }

  // --- data ---
  // Queues `data` for sending; returns the number of bytes accepted. In stream mode the last
  // queued segment is topped up first and nothing is fragmented into messages.
  std::expected<std::size_t, KcpError> send(std::span<const std::uint8_t> data);
  // Copies the next complete message (stream mode: the next segment) into `out`.
  std::expected<std::size_t, KcpError> recv(std::span<std::uint8_t> out);
  // The size of the next complete message, if one is waiting.
  std::optional<std::size_t> peek_size() const;
  // Takes one datagram from the peer. Segments before a malformed one are still applied.
  std::expected<void, KcpError> input(std::span<const std::uint8_t> datagram);

  // --- time ---
  // Drives timers; call every few ms with the current time (ms, wrapping at 32 bits).
  void update(std::uint32_t current);
  // When update() next needs to be called, no later than `current` + the interval.
  std::uint32_t check(std::uint32_t current) const;
  // True when no timer has anything to do until new data, a datagram or a recv(): nothing
  // queued or unacknowledged, no acknowledgement or window message owed, and the peer's window
  // open (a closed one is probed on a timer). A driver may then sleep past check().
  bool quiet() const;
  // Sets the clock without running timers, for a flush() right after input().
  void set_clock(std::uint32_t current) { current_ = current; }
  // Sends acknowledgements, window probes and whatever the windows allow. Does nothing before
  // the first update().
  void flush();

  // --- state ---
  // Segments waiting to be sent or acknowledged.
  std::size_t waiting_segments() const { return snd_queue_.size() + snd_buf_.size(); }
  std::uint32_t send_window() const { return snd_wnd_; }
  std::uint32_t receive_window() const { return rcv_wnd_; }
  std::uint32_t remote_window() const { return rmt_wnd_; }
  std::uint32_t mss() const { return mss_; }
  std::uint32_t mtu() const { return mtu_; }
  std::uint32_t interval() const { return interval_; }
  std::uint32_t rto() const { return rx_rto_; }
  std::uint32_t congestion_window() const { return cwnd_; }
  // A segment has been sent the dead-link number of times without acknowledgement.
  bool is_dead() const { return dead_; }
  // Stream bytes taken by send() that the peer does not hold in order yet (queued, in flight, or
  // acknowledged beyond a segment it still lacks).
  std::uint64_t unacknowledged_bytes() const { return accepted_bytes_ - in_order_bytes_; }
  // Stream bytes the peer holds in order since the start: everything before its first missing
  // segment, which its side of the stream has handed on. A segment acknowledged beyond a gap is
  // not counted until the gap is filled: the peer's program has not seen it.
  std::uint64_t acknowledged_bytes() const { return in_order_bytes_; }
  // The shortest round trip measured so far (ms); none before the first acknowledgement.
  std::optional<std::uint32_t> min_rtt() const { return min_rtt_; }
  // Retransmissions after a timeout, in total.
  std::uint64_t timeout_retransmissions() const { return timeout_xmit_; }
  std::uint64_t fast_retransmissions() const { return fast_xmit_; }
  // Times the link's return restarted the waiting segments, and segments so sent, in total.
  std::uint64_t link_returns() const { return link_returns_; }
  std::uint64_t return_retransmissions() const { return return_xmit_; }
  // Copies of the oldest segment sent while our direction stalled.
  std::uint64_t stall_probes() const { return stall_probes_; }

 private:
  struct Segment {
    KcpSegmentHeader h;
    std::uint32_t resendts = 0;
    std::uint32_t rto = 0;
    std::uint32_t fastack = 0;
    std::uint32_t xmit = 0;
    std::uint32_t sent_at = 0;  // first transmission
    bool resend_now = false;    // the link came back: send with the next flush
    std::vector<std::uint8_t> data;
  };

  std::uint16_t unused_window() const;
  void update_rtt(std::int64_t rtt);
  void shrink_send_buffer();
  void remove_acknowledged(std::uint32_t una);
  void remove_acked_segment(std::uint32_t sn);
  void count_fast_ack(std::uint32_t sn);
  void accept_push(Segment seg);
  void move_ready_to_queue();
  void emit(const KcpSegmentHeader& header, std::span<const std::uint8_t> payload);
  std::uint32_t ack_stall_limit() const;
  // Nothing acknowledged for the stall limit while segments wait (at `now`).
  bool ack_stalled(std::uint32_t now) const;
  // When the oldest segment is next sent as a probe: only while stalled and the peer is heard.
  std::optional<std::uint32_t> next_stall_probe(std::uint32_t now) const;
  // At the link's return, the time before which whatever left was lost (input()'s datagram
  // answering, at the latest, our transmission of `answered_sent_at`).
  std::uint32_t lost_before(std::optional<std::uint32_t> answered_sent_at) const;
  // Marks for sending at the next flush every segment whose last transmission left before
  // `sent_before`: the link was away then.
  void restart_after_return(const char* why, std::uint32_t sent_before);
  void emit_done();

  std::uint32_t conv_;
  Output output_;
  Trace trace_;

  std::uint32_t mtu_ = kDefaultMtu;
  std::uint32_t mss_ = kDefaultMtu - KCP_OVERHEAD;
  std::uint32_t snd_una_ = 0;
  std::uint32_t snd_nxt_ = 0;
  std::uint32_t rcv_nxt_ = 0;
  std::uint32_t ssthresh_ = kInitialSsthresh;
  std::int64_t rx_rttval_ = 0;
  std::int64_t rx_srtt_ = 0;
  std::uint32_t rx_rto_ = kDefaultRto;
  std::uint32_t rx_minrto_ = kMinRtoNormal;
  std::uint32_t snd_wnd_ = kDefaultSendWindow;
  std::uint32_t rcv_wnd_ = kDefaultReceiveWindow;
  std::uint32_t rmt_wnd_ = kDefaultReceiveWindow;
  std::uint32_t cwnd_ = 0;
  std::uint32_t incr_ = 0;
  std::uint32_t current_ = 0;
  std::uint32_t interval_ = kDefaultInterval;
  std::uint32_t ts_flush_ = kDefaultInterval;
  std::uint32_t nodelay_ = 0;
  bool updated_ = false;
  bool ask_send_ = false;  // send a window ask with the next flush
  bool ask_tell_ = false;  // send a window tell with the next flush
  std::uint32_t ts_probe_ = 0;
  std::uint32_t probe_wait_ = 0;
  std::uint32_t dead_link_ = kDefaultDeadLink;
  std::uint32_t fastresend_ = 0;
  std::uint32_t fastlimit_ = kDefaultFastLimit;
  bool no_cwnd_ = false;
  bool stream_ = false;
  bool dead_ = false;
  std::uint64_t timeout_xmit_ = 0;
  std::uint64_t fast_xmit_ = 0;
  std::uint64_t link_returns_ = 0;
  std::uint64_t return_xmit_ = 0;
  std::uint64_t stall_probes_ = 0;
  bool heard_ = false;                // a datagram of this conversation has arrived
  std::uint32_t last_heard_ = 0;      // when the last one arrived
  std::uint32_t last_acked_ = 0;      // when the peer last acknowledged anything in flight
  std::uint32_t stall_probe_at_ = 0;  // no stall probe before this time
  std::uint64_t accepted_bytes_ = 0;
  std::uint64_t acked_bytes_ = 0;  // in order or not: any acknowledgement shows the link alive
  std::uint64_t in_order_bytes_ = 0;
  // Segments acknowledged beyond snd_una_ (sn, bytes): counted in order once the gap closes.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> acked_ahead_;
  std::optional<std::uint32_t> min_rtt_;

  std::deque<Segment> snd_queue_;  // accepted, not yet given a sequence number
  std::deque<Segment> snd_buf_;    // sent, awaiting acknowledgement (ascending sn)
  std::deque<Segment> rcv_buf_;    // arrived out of order (ascending sn)
  std::deque<Segment> rcv_queue_;  // in order, ready for recv()
  std::vector<std::pair<std::uint32_t, std::uint32_t>> acklist_;  // (sn, ts) to acknowledge
  std::vector<std::uint8_t> out_;                                 // datagram being assembled
};

}  // namespace quonvel::transport
