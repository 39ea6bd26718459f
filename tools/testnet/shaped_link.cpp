/*
 * Applies the token-bucket arithmetic to a running two-socket relay. Each ShapedLink owns two
 * ShapedQueues, one per direction: run() polls both sockets, receive() pushes what one end hears
 * into the other end's queue, and send_due() sends what that queue releases to the end's peer.
 * Each queue keeps its bucket as nanoseconds of credit, so departure times come from arrival
 * times, not from when the thread happens to wake. Peers and counts are shared with other threads
 * under mutex_; the outage deadlines are atomics written by cut_for.
 */
#include "testnet/shaped_link.h"

#include <poll.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace quonvel::testnet {

using namespace std::chrono_literals;
using transport::Endpoint;
using transport::UdpSocket;

namespace {

// The largest datagram a session sends (a KCP segment with the relay's header) fits twice.
constexpr std::uint64_t kMinBurst = 2 * 2048;

}  // namespace

// Example: of(1000, 500, 10) gives 125,000 bytes a second, a queue of 125,000 * 500 / 1000 =
// 62,500 bytes, and a burst of max(4096, 1250) = 4096 bytes.
LinkShape LinkShape::of(std::uint64_t kbit, std::uint64_t queue_ms, std::uint64_t delay_ms) {
  LinkShape s;
  s.bits_per_second = kbit * 1000;
  const std::uint64_t bytes_per_second = s.bits_per_second / 8;
  s.queue_bytes = std::max<std::uint64_t>(kMinBurst, bytes_per_second * queue_ms / 1000);
  s.burst_bytes = std::max<std::uint64_t>(kMinBurst, bytes_per_second / 100);
  s.delay = std::chrono::milliseconds(delay_ms);
  return s;
}

std::string LinkShape::describe() const {
  return fmt::format("{} kbit/s, queue {} bytes, burst {} bytes, delay {} ms",
                     bits_per_second / 1000, queue_bytes, burst_bytes,
                     std::chrono::duration_cast<std::chrono::milliseconds>(delay).count());
}

ShapedQueue::ShapedQueue(const LinkShape& shape)
    : shape_(shape), burst_ns_(cost_ns(shape.burst_bytes)), credit_ns_(burst_ns_) {}

// At 1 Mbit/s, 1000 bytes cost 8,000,000,000,000 / 1,000,000 = 8,000,000 ns, or 8 ms. A rate of
// zero makes every datagram free, so the bucket never holds anything back.
std::int64_t ShapedQueue::cost_ns(std::uint64_t bytes) const {
  if (shape_.bits_per_second == 0) return 0;
  return static_cast<std::int64_t>(bytes * 8'000'000'000ull / shape_.bits_per_second);
}

std::int64_t ShapedQueue::credit_at(Time t) const {
  // Clamping at zero means a time earlier than bucket_at_ adds no credit, rather than taking some
  // away.
  const std::int64_t elapsed = std::max<std::int64_t>(0, (t - bucket_at_).count());
  return std::min(burst_ns_, credit_ns_ + elapsed);
}

// Example: with a 2000-byte bucket at 1 Mbit/s (16 ms), a 5000-byte datagram needs min(40, 16) =
// 16 ms of credit; holding 8 ms, it is ready 8 ms after `from`.
ShapedQueue::Time ShapedQueue::bucket_ready(Time from, std::size_t size) const {
  // A datagram larger than the bucket leaves when the bucket is full, rather than never.
  const std::int64_t need = std::min(cost_ns(size), burst_ns_);
  const std::int64_t have = credit_at(from);
  return have >= need ? from : from + std::chrono::nanoseconds(need - have);
}

void ShapedQueue::drain_bucket(Time now) {
  while (!waiting_.empty()) {
    Waiting& front = waiting_.front();
    // Starting from the later of bucket_at_ and the arrival means no datagram leaves before it
    // arrived, or before the one ahead of it.
    const Time ready = bucket_ready(std::max(bucket_at_, front.arrived), front.bytes.size());
    if (ready > now) return;
    // The clamp empties the bucket when an oversized datagram cost more than the bucket could
    // hold.
    credit_ns_ = std::max<std::int64_t>(0, credit_at(ready) - cost_ns(front.bytes.size()));
    bucket_at_ = ready;
    waiting_bytes_ -= front.bytes.size();
    leaving_.push_back({std::move(front.bytes), ready + shape_.delay});
    waiting_.pop_front();
  }
}

bool ShapedQueue::push(Bytes datagram, Time now) {
  // Draining first means bytes the bucket has already released by `now` no longer count against
  // the queue bound. Only waiting bytes are bounded, not those serving the delay.
  drain_bucket(now);
  if (waiting_bytes_ + datagram.size() > shape_.queue_bytes) {
    ++dropped_;
    return false;
  }
  waiting_bytes_ += datagram.size();
  waiting_.push_back({std::move(datagram), now});
  return true;
}

std::vector<ShapedQueue::Bytes> ShapedQueue::take_due(Time now) {
  drain_bucket(now);
  std::vector<Bytes> out;
  while (!leaving_.empty() && leaving_.front().due <= now) {
    out.push_back(std::move(leaving_.front().bytes));
    leaving_.pop_front();
    ++passed_;
  }
  return out;
}

std::optional<ShapedQueue::Time> ShapedQueue::next_due() const {
  // Datagrams leave the bucket in order and all wait the same delay, so the first one leaving
  // is due first.
  if (!leaving_.empty()) return leaving_.front().due;
  if (waiting_.empty()) return std::nullopt;
  const Waiting& front = waiting_.front();
  return bucket_ready(std::max(bucket_at_, front.arrived), front.bytes.size()) + shape_.delay;
}

std::expected<std::unique_ptr<ShapedLink>, std::error_code> ShapedLink::start(
    const LinkShape& shape, const Ends& ends) {
  auto a = UdpSocket::bind(Endpoint(ends.bind_address, ends.a_port));
  if (!a) return std::unexpected(a.error());
  // B takes a free port; only A's port can be chosen by the caller.
  auto b = UdpSocket::bind(Endpoint(ends.bind_address, 0));
  if (!b) return std::unexpected(b.error());
  // The queue that drops is ours: the kernel's buffers must not drop first.
  transport::tune_udp_buffers(*a);
  transport::tune_udp_buffers(*b);
  return std::unique_ptr<ShapedLink>(new ShapedLink(shape, std::move(*a), std::move(*b), ends));
}

// thread_ is constructed last, so run() starts only once both ends and their queues exist.
ShapedLink::ShapedLink(const LinkShape& shape, UdpSocket a, UdpSocket b, const Ends& ends)
    : a_addr_(a.local_endpoint().value_or(Endpoint())),
      b_addr_(b.local_endpoint().value_or(Endpoint())),
      a_{std::move(a), ends.a_peer, ShapedQueue(shape)},
      b_{std::move(b), ends.b_peer, ShapedQueue(shape)},
      thread_([this] { run(); }) {}

ShapedLink::~ShapedLink() {
  // run() checks stop_ at least every 50 ms, so join waits at most about that long plus one pass.
  stop_ = true;
  thread_.join();
}

void ShapedLink::set_a_peer(const Endpoint& peer) {
  std::lock_guard lock(mutex_);
  a_.peer = peer;
}

void ShapedLink::cut_for(std::chrono::milliseconds length, Ways ways) {
  const auto until = std::chrono::steady_clock::now() + length;
  const std::int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
  // Both and TowardB set the deadline toward B; Both and TowardA set it toward A. A length of 0
  // sets the deadline to now, which ends an outage still running.
  if (ways != Ways::TowardA) cut_toward_b_until_ns_ = ns;
  if (ways != Ways::TowardB) cut_toward_a_until_ns_ = ns;
}

bool ShapedLink::cut_at(const End& end, ShapedQueue::Time now) const {
  const auto& until = &end == &b_ ? cut_toward_b_until_ns_ : cut_toward_a_until_ns_;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() <
         until.load();
}

ShapedLink::Counts ShapedLink::toward_a() const {
  std::lock_guard lock(mutex_);
  return toward_a_;
}

ShapedLink::Counts ShapedLink::toward_b() const {
  std::lock_guard lock(mutex_);
  return toward_b_;
}

void ShapedLink::receive(End& from, End& to, ShapedQueue::Time now) {
  std::array<std::uint8_t, 65536> buf{};
  // A bounded number per call, so one busy end cannot starve the other's sending.
  for (int i = 0; i < 256; ++i) {
    // A zero timeout makes this a non-blocking read. An empty result ends the loop because the
    // socket has nothing more waiting.
    auto got = from.socket.recv_from(buf, 0ns);
    if (!got) continue;  // an ICMP report about an earlier datagram: nothing arrived
    if (!*got) return;
    if (cut_at(to, now)) {
      std::lock_guard lock(mutex_);
      // The sender is learned even during an outage, so a viewer that moves sockets mid-outage is
      // still answered afterwards.
      from.peer = (*got)->from;
      Counts& counts = &to == &b_ ? toward_b_ : toward_a_;
      ++counts.dropped;
      ++counts.cut;
      continue;
    }
    // The queue is touched without the mutex because only this thread uses it.
    const bool queued = to.queue.push(
        ShapedQueue::Bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>((*got)->size)),
        now);
    std::lock_guard lock(mutex_);
    from.peer = (*got)->from;
    if (!queued) ++(&to == &b_ ? toward_b_ : toward_a_).dropped;
  }
}

void ShapedLink::send_due(End& end, ShapedQueue::Time now) {
  // Datagrams are taken from the queue before the cut is checked, so those queued before an outage
  // began are discarded too.
  auto due = end.queue.take_due(now);
  if (due.empty()) return;
  std::optional<Endpoint> peer;
  const bool cut = cut_at(end, now);
  {
    std::lock_guard lock(mutex_);
    peer = end.peer;
    Counts& counts = &end == &b_ ? toward_b_ : toward_a_;
    if (cut) {
      counts.dropped += due.size();
      counts.cut += due.size();
      return;
    }
    if (peer) {
      counts.passed += due.size();
    } else {
      // With no peer learned or given yet, the datagrams have nowhere to go and are counted as
      // dropped.
      counts.dropped += due.size();
    }
  }
  if (!peer) return;
  for (const auto& datagram : due) (void)end.socket.send_to(datagram, *peer);
}

void ShapedLink::run() {
  while (!stop_) {
    auto now = std::chrono::steady_clock::now();
    // Wake for the next datagram due, and often enough to see stop_.
    auto wake = now + 50ms;
    for (const End* e : {&a_, &b_}) {
      if (auto due = e->queue.next_due()) wake = std::min(wake, *due);
    }
    const auto wait = std::max(std::chrono::nanoseconds(0), wake - now);
    // ppoll takes a timespec, so the wait is split into whole seconds and the nanoseconds left
    // over.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(wait);
    const timespec timeout{static_cast<time_t>(secs.count()),
                           static_cast<long>((wait - secs).count())};
    std::array<pollfd, 2> fds{pollfd{a_.socket.fd(), POLLIN, 0}, pollfd{b_.socket.fd(), POLLIN, 0}};
    (void)::ppoll(fds.data(), fds.size(), &timeout, nullptr);
    now = std::chrono::steady_clock::now();
    // Receiving before sending lets a datagram with bucket credit and no delay leave in the same
    // pass it arrived.
    if (fds[0].revents != 0) receive(a_, b_, now);
    if (fds[1].revents != 0) receive(b_, a_, now);
    send_due(a_, now);
    send_due(b_, now);
  }
}

}  // namespace quonvel::testnet
