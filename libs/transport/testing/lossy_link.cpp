/*
 * Forwards datagrams between two peers through a pair of loopback sockets on a background thread,
 * dropping, duplicating and delaying them at random. The constructor binds both sockets with tuned
 * buffers, records their addresses as the sides the peers talk to, and then starts run(). The
 * destructor sets the stop flag and joins the thread. run() keeps a time-ordered queue of pending
 * datagrams, sends those that are due, waits for input no longer than the next due time, and
 * drains each readable socket into the queue.
 */
#include "transport/testing/lossy_link.h"

#include <poll.h>

#include <algorithm>
#include <queue>
#include <random>
#include <stdexcept>
#include <vector>

#include "transport/testing/loopback.h"

namespace quonvel::transport::testing {

namespace {

using Clock = std::chrono::steady_clock;

// One pending datagram. When two share a due time, the push order decides, so they leave in the
// order they were queued.
struct InFlight {
  Clock::time_point due;
  std::uint64_t order;
  bool to_b;
  std::vector<std::uint8_t> bytes;
  bool operator>(const InFlight& other) const {
    return due != other.due ? due > other.due : order > other.order;
  }
};

UdpSocket bind_tuned_loopback() {
  UdpSocket s = bind_loopback();
  tune_udp_buffers(s);
  return s;
}

}  // namespace

LossyLink::LossyLink(Endpoint a, Endpoint b, Options options)
    : a_(a),
      b_(b),
      options_(options),
      sock_a_(bind_tuned_loopback()),
      sock_b_(bind_tuned_loopback()) {
  a_side_ = sock_a_.local_endpoint().value();
  b_side_ = sock_b_.local_endpoint().value();
  thread_ = std::thread([this] { run(); });
}

LossyLink::~LossyLink() {
  stop_ = true;
  thread_.join();
}

void LossyLink::run() {
  std::mt19937 rng(options_.seed);
  std::uniform_real_distribution<> unit(0, 1);
  std::uniform_int_distribution<std::int64_t> delay(options_.min_delay.count(),
                                                    options_.max_delay.count());
  // operator> together with std::greater turns this into a min-heap, so top() is always the
  // datagram due first.
  std::priority_queue<InFlight, std::vector<InFlight>, std::greater<>> flight;
  std::uint64_t order = 0;
  std::vector<std::uint8_t> buf(65536);

  // Reads up to 256 datagrams without waiting. Anything from an address other than the expected
  // peer is discarded.
  auto take = [&](UdpSocket& from_sock, const Endpoint& expected, bool to_b) {
    for (int i = 0; i < 256; ++i) {
      auto got = from_sock.recv_from(buf, std::chrono::nanoseconds(0));
      if (!got) continue;  // an ICMP report; keep reading
      if (!*got) return;
      if (!same_endpoint((*got)->from, expected)) continue;
      if (unit(rng) < options_.loss) {
        ++dropped_;
        continue;
      }
      int copies = unit(rng) < options_.duplicate ? 2 : 1;
      for (int c = 0; c < copies; ++c) {
        // Each copy draws its own delay in microseconds. With 100..300 µs, a duplicate can arrive
        // well after its twin, and a datagram can overtake the one before it.
        auto due = Clock::now() + std::chrono::microseconds(delay(rng));
        flight.push({due, order++, to_b, {buf.begin(), buf.begin() + (*got)->size}});
      }
    }
  };

  while (!stop_) {
    auto now = Clock::now();
    while (!flight.empty() && flight.top().due <= now) {
      const InFlight& f = flight.top();
      if (f.to_b) {
        (void)sock_b_.send_to(f.bytes, b_);
      } else {
        (void)sock_a_.send_to(f.bytes, a_);
      }
      ++forwarded_;
      flight.pop();
    }
    auto wait = std::chrono::nanoseconds(std::chrono::milliseconds(5));
    if (!flight.empty()) wait = std::min(wait, flight.top().due - now);
    // The wait never exceeds 5 ms, so it fits in tv_nsec. A due time already past gives 0, so the
    // poll returns at once.
    timespec ts{0, static_cast<long>(std::max<std::int64_t>(wait.count(), 0))};
    pollfd fds[2] = {{sock_a_.fd(), POLLIN, 0}, {sock_b_.fd(), POLLIN, 0}};
    if (::ppoll(fds, 2, &ts, nullptr) <= 0) continue;
    if (fds[0].revents != 0) take(sock_a_, a_, true);
    if (fds[1].revents != 0) take(sock_b_, b_, false);
  }
}

}  // namespace quonvel::transport::testing
