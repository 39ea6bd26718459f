#include "transport/kcp_driver.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>

#include <fmt/core.h>

#include "base/thread.h"
#include "transport/kcp_trace.h"

namespace quonvel::transport {

namespace {

using Bytes = std::vector<std::uint8_t>;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kDatagramBuffer = 2048;
// A burst is read without waiting, but a flood cannot keep the driver from sending and
// delivering (and cannot grow KCP's acknowledgement list without bound).
constexpr int kMaxDatagramsPerPass = 512;
// Datagrams read between two chances for answers to leave during a long burst.
constexpr int kDatagramsPerStep = 16;

}  // namespace

void KcpSettings::apply_to(Kcp& kcp) const {
  kcp.set_stream(stream);
  kcp.set_mtu(mtu);
  kcp.set_nodelay(nodelay, interval_ms, fast_resend, no_congestion_window);
  kcp.set_min_rto(min_rto_ms);
  kcp.set_window_size(send_window, receive_window);
}

std::expected<std::shared_ptr<KcpWakeup>, std::error_code> KcpWakeup::create() {
  int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return std::make_shared<KcpWakeup>(fd);
}

KcpWakeup::~KcpWakeup() {
  if (fd_ >= 0) ::close(fd_);
}

void KcpWakeup::signal() const {
  std::uint64_t one = 1;
  // EAGAIN means the counter is already far from zero: the driver is awake anyway.
  [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
}

void KcpWakeup::drain() const {
  std::uint64_t count = 0;
  [[maybe_unused]] auto n = ::read(fd_, &count, sizeof count);
}

QueueStatus queue_datagram(OutboundQueue& queue, Bytes message) {
  if (message.empty() || message.size() > KCP_MESSAGE_MAX) return QueueStatus::Rejected;
  // Counted before it is sent, so the driver's subtraction can never run ahead of the addition.
  queue.queued->fetch_add(message.size());
  if (!queue.sender.send(std::move(message))) return QueueStatus::DriverGone;
  if (queue.wakeup) queue.wakeup->signal();
  return QueueStatus::Queued;
}

std::uint32_t kcp_clock_ms(SteadyClock::time_point start, SteadyClock::time_point now) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
  return static_cast<std::uint32_t>(ms);
}

std::optional<std::chrono::milliseconds> kcp_driver_wait(const Kcp& kcp, bool stream_pending,
                                                         std::uint32_t now) {
  if (kcp.quiet() && !stream_pending) return std::nullopt;
  auto wait_ms = static_cast<std::int32_t>(kcp.check(now) - now);
  return std::chrono::milliseconds(
      std::clamp<std::int32_t>(wait_ms, 0, static_cast<std::int32_t>(kcp.interval())));
}

std::expected<KcpSession, std::error_code> start_kcp_driver(KcpConnection connection) {
  // Without a driver nothing may keep the relay pumps running.
  auto fail = [&connection](std::error_code ec) {
    if (connection.relay_stop) connection.relay_stop->store(true);
    return std::unexpected(ec);
  };
  if (!connection.socket.is_open()) {
    return fail(std::make_error_code(std::errc::bad_file_descriptor));
  }
  auto wakeup = KcpWakeup::create();
  if (!wakeup) return fail(wakeup.error());

  auto out = base::make_channel<Bytes>();
  auto in = make_incoming_queue(INCOMING_QUEUE_LIMIT, *wakeup);
  auto queued = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto drained = std::make_shared<base::DrainWatch>();
  auto pace = std::make_shared<base::LinkPace>(queued);
  auto stop = std::make_shared<KcpStop>(*wakeup);
  auto last_receive = std::make_shared<LastReceive>(SteadyClock::now());

  KcpDriverContext context{
      .socket = std::make_shared<UdpSocket>(std::move(connection.socket)),
      .peer = connection.peer_addr,
      .outgoing = std::move(out.receiver),
      .incoming = std::move(in.feed),
      .queued = queued,
      .drained = drained,
      .pace = pace,
      .wakeup = *wakeup,
      .stop = stop,
      .last_receive = last_receive,
      .relay_stop = connection.relay_stop,
  };
  try {
    base::spawn_detached(
        "kcp-driver", [context = std::make_shared<KcpDriverContext>(std::move(context))]() mutable {
          run_kcp_driver(std::move(*context));
        });
  } catch (const std::system_error& e) {
    return fail(e.code());
  }

  return KcpSession{
      .outbound = OutboundQueue{std::move(out.sender), queued, *wakeup, drained, pace},
      .incoming = std::move(in.queue),
      .key = std::move(connection.key),
      .resume_token = std::move(connection.resume_token),
      .peer_addr = connection.peer_addr,
      .addrs = connection.addrs,
      .cipher = std::move(connection.cipher),
      .path_label = std::move(connection.path_label),
      .stop = stop,
      .last_receive = last_receive,
      .relayed = connection.relayed,
  };
}

namespace {

// The driver thread's state and the steps of its loop.
class Driver {
 public:
  explicit Driver(KcpDriverContext& ctx)
      : ctx_(ctx),
        // A failed send counts as sent: KCP's retransmission covers the loss.
        kcp_(KcpSettings{}.conv,
             [this](std::span<const std::uint8_t> d) { (void)ctx_.socket->send_to(d, ctx_.peer); }),
        start_(SteadyClock::now()) {
    KcpSettings{}.apply_to(kcp_);
    if (kcp_trace_on()) kcp_.set_trace([](std::string_view line) { kcp_trace_line(line); });
    kcp_.update(now_ms());
  }

  void run() {
    while (!ctx_.stop->load()) {
      send_queued();
      if (!wait_and_read()) return;
      kcp_.update(now_ms());
      if (!deliver()) return;
      if (reader_.broken()) {
        fmt::print(stderr, "[kcp] 수신 프레임 길이 {} > 최대 {} — 스트림이 깨져 세션을 끝냅니다\n",
                   *reader_.broken_length(), KCP_MESSAGE_MAX);
        ctx_.stop->end_with(broken_stream_cause(*reader_.broken_length()));
        return;
      }
      if (ctx_.incoming.receiver_gone()) return;
    }
  }

 private:
  std::uint32_t now_ms() const { return kcp_clock_ms(start_, SteadyClock::now()); }

  // Moves queued messages into KCP and, when there were any, sends what the windows allow with
  // any acknowledgements owed.
  void send_queued() {
    const bool fed = feed_kcp(kcp_, ctx_.outgoing, *ctx_.queued, pending_);
    // Before the flush, so that a sender held on the queue makes its next message while these
    // leave.
    if (ctx_.drained) ctx_.drained->drained(ctx_.queued->load());
    if (fed) {
      kcp_.set_clock(now_ms());
      kcp_.flush();
    }
    report_pace();
  }

  void report_pace() {
    if (!ctx_.pace) return;
    ctx_.pace->report(SteadyClock::now(), pending_.size() + kcp_.unacknowledged_bytes(),
                      kcp_.acknowledged_bytes(), kcp_.min_rtt());
  }

  // Sleeps until KCP's next timer (when it has one), a datagram, a newly queued message, room in
  // the incoming queue or the stop, then reads what the socket holds. False when the receive
  // thread has gone.
  bool wait_and_read() {
    const auto wait = kcp_driver_wait(kcp_, !pending_.empty(), now_ms());
    timespec timeout{};
    if (wait) {
      const auto wait_s = std::chrono::duration_cast<std::chrono::seconds>(*wait);
      timeout = {static_cast<time_t>(wait_s.count()),
                 static_cast<long>(std::chrono::nanoseconds(*wait - wait_s).count())};
    }
    pollfd fds[2] = {{ctx_.socket->fd(), POLLIN, 0}, {ctx_.wakeup->fd(), POLLIN, 0}};
    const int ready = ::ppoll(fds, 2, wait ? &timeout : nullptr, nullptr);
    if (ready > 0 && fds[1].revents != 0) ctx_.wakeup->drain();
    if (ready > 0 && fds[0].revents != 0) return read_burst();
    return true;
  }

  // Reads a burst without waiting. Every kDatagramsPerStep datagrams from the peer, a newly
  // queued message leaves (with the acknowledgements so far) and the messages completed so far
  // go to the receive thread: an answer the peer waits for (a file chunk's Ack, say) does not
  // sit behind the rest of a long burst. Without such a message nothing is sent until the burst
  // ends, so a video frame's last datagram is not held up by acknowledgements of its first.
  bool read_burst() {
    int from_peer = 0;
    for (int i = 0; i < kMaxDatagramsPerPass; ++i) {
      auto got = ctx_.socket->recv_from(datagram_, std::chrono::nanoseconds(0));
      if (!got || !*got) break;  // nothing more, or an error: both end the burst
      const Datagram& d = **got;
      // Only the session's peer may move the stream or vouch that the path is alive.
      if (!same_endpoint(d.from, ctx_.peer)) continue;
      // An acknowledgement's round trip is measured against KCP's clock: set before each
      // datagram, or a driver woken after a sleep measures it short by the sleep, and its
      // timeout falls below the real round trip.
      kcp_.set_clock(now_ms());
      (void)kcp_.input(std::span(datagram_.data(), d.size));
      if (++from_peer % kDatagramsPerStep == 0) {
        send_queued();
        if (!deliver()) return false;
      }
    }
    if (from_peer > 0) {
      kcp_trace("{} datagrams read", from_peer);
      ctx_.last_receive->set(SteadyClock::now());
      kcp_.set_clock(now_ms());
      kcp_.flush();  // acknowledgements leave at once
      report_pace();
    }
    return true;
  }

  // Passes complete messages on while the receive thread keeps up; a full queue leaves the rest
  // inside KCP. They enter the queue together, so the receive thread is woken and the queue's
  // lock taken once for all of them rather than for each. False when the receive thread has
  // gone.
  bool deliver() {
    std::size_t room = ctx_.incoming.room();
    while (room > 0) {
      if (auto message = reader_.next()) {
        room -= std::min(room, message->size());
        delivering_.push_back(std::move(*message));
        continue;
      }
      auto n = kcp_.recv(received_);
      if (!n) break;
      reader_.append(std::span(received_.data(), *n));
    }
    if (!delivering_.empty()) kcp_trace("{} messages to the receive thread", delivering_.size());
    return delivering_.empty() || ctx_.incoming.push_all(delivering_);
  }

  KcpDriverContext& ctx_;
  Kcp kcp_;
  const SteadyClock::time_point start_;
  Bytes datagram_ = Bytes(kDatagramBuffer, 0);
  Bytes received_ = Bytes(KCP_MESSAGE_MAX);
  PendingStream pending_;
  FrameReader reader_;
  std::vector<Bytes> delivering_;  // complete messages on their way to the incoming queue
};

}  // namespace

void run_kcp_driver(KcpDriverContext ctx) {
  // Each datagram wakes this thread for a few microseconds of work, and a message's last one
  // holds up its delivery: on a busy machine it should not wait for another thread's turn.
  (void)base::ask_for_short_turns(std::chrono::microseconds(100));
  Driver(ctx).run();
  // Refuse new messages before the receive side learns of the end, so whoever sees the
  // incoming channel disconnect also sees queue_datagram report the driver gone.
  ctx.outgoing.close();
  ctx.incoming.reset();
  if (ctx.relay_stop) ctx.relay_stop->store(true);
}

}  // namespace quonvel::transport
