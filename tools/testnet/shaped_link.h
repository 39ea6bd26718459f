#pragma once
// A slow stretch of network between the viewer and what it talks to, for trying the viewer on a
// link slower than loopback without privileges: a UDP relay with two ends, each direction
// drained at the link's rate by a token bucket into a bounded queue that drops whatever does
// not fit (as a router's queue does), then held for the one-way delay. The service puts one in
// front of its relay (the viewer's leg of a relayed session) and, per session, one between the
// viewer and each agent (the direct path).
//
// ShapedLink runs one thread of its own, from start() until the object is destroyed; the
// ShapedQueue inside it is that thread's alone.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "transport/udp.h"

namespace quonvel::testnet {

struct LinkShape {
  std::uint64_t bits_per_second = 0;   // each direction
  std::uint64_t queue_bytes = 0;       // each direction's queue; a datagram beyond it is dropped
  std::uint64_t burst_bytes = 0;       // the token bucket's depth
  std::chrono::microseconds delay{0};  // one way, after the queue

  // A link of `kbit` kbit/s whose queue holds `queue_ms` of it, with `delay_ms` each way. The
  // bucket holds 10 ms of the rate, and never less than two full datagrams (a smaller bucket
  // could never pass one).
  static LinkShape of(std::uint64_t kbit, std::uint64_t queue_ms, std::uint64_t delay_ms);
  // "1000 kbit/s, queue 62500 bytes, burst 3000 bytes, delay 10 ms": for the log.
  std::string describe() const;
};

// One direction of the link: what a datagram arriving at a given time meets, computed from the
// times alone (the caller says what time it is), so the same arithmetic serves the relay's
// thread and the tests.
class ShapedQueue {
 public:
  using Time = std::chrono::steady_clock::time_point;
  using Bytes = std::vector<std::uint8_t>;

  explicit ShapedQueue(const LinkShape& shape);

  // A datagram arriving at `now`: queued, or dropped (false) when the bytes waiting for the
  // bucket would then exceed the queue's bound.
  bool push(Bytes datagram, Time now);
  // The datagrams whose delay has run out by `now`, in the order they arrived.
  std::vector<Bytes> take_due(Time now);
  // When take_due will next have something: nothing while the queue is empty.
  std::optional<Time> next_due() const;

  std::uint64_t waiting_bytes() const { return waiting_bytes_; }
  std::uint64_t passed() const { return passed_; }
  std::uint64_t dropped() const { return dropped_; }

 private:
  struct Waiting {
    Bytes bytes;
    Time arrived;
  };
  struct Leaving {
    Bytes bytes;
    Time due;
  };
  // Moves every datagram the bucket lets through by `now` to leaving_, each at the exact time
  // the bucket held its size, whatever `now` the caller happened to pass.
  void drain_bucket(Time now);
  // When the bucket, looked at from `from` on, holds `size` bytes.
  Time bucket_ready(Time from, std::size_t size) const;
  // The bucket counts in time: a byte costs the nanoseconds the link takes to carry it, and the
  // bucket gains one nanosecond a nanosecond, up to the burst's cost. Whole nanoseconds keep
  // every departure exact.
  std::int64_t cost_ns(std::uint64_t bytes) const;
  std::int64_t credit_at(Time t) const;

  LinkShape shape_;
  std::int64_t burst_ns_;
  std::int64_t credit_ns_;  // the bucket at bucket_at_
  Time bucket_at_{};        // when credit_ns_ was last brought up to date
  std::deque<Waiting> waiting_;
  std::uint64_t waiting_bytes_ = 0;
  std::deque<Leaving> leaving_;
  std::uint64_t passed_ = 0;
  std::uint64_t dropped_ = 0;
};

// The relay: end A faces the viewer, end B what the viewer talks to. Each end's peer is fixed
// at start or learned from the datagrams arriving there: whatever arrives at one end leaves
// from the other, to that end's peer (the last sender heard there, else the one given). So one
// viewer socket at a time is served; that is all a test needs.
class ShapedLink {
 public:
  struct Ends {
    transport::IpAddress bind_address;          // both sockets bind here, B on a free port
    std::uint16_t a_port = 0;                   // A's port (0: a free one)
    std::optional<transport::Endpoint> a_peer;  // the viewer, until it is heard
    std::optional<transport::Endpoint> b_peer;  // e.g. the relay or the agent's socket
  };
  static std::expected<std::unique_ptr<ShapedLink>, std::error_code> start(const LinkShape& shape,
                                                                           const Ends& ends);
  ~ShapedLink();

  transport::Endpoint a_addr() const { return a_addr_; }
  transport::Endpoint b_addr() const { return b_addr_; }
  // Where end A sends until it hears its peer itself.
  void set_a_peer(const transport::Endpoint& peer);

  // Which way an outage cuts: both, or only what goes from A to B (the viewer's datagrams) or
  // only what goes from B to A (what the viewer receives).
  enum class Ways { Both, TowardB, TowardA };
  // An outage: from now for `length`, every datagram that arrives at the end it leaves from, or
  // is due to leave, in a way the outage cuts is dropped, as when a real link drops everything
  // (or, in one way, as a router that loses one direction). A later call replaces the end of an
  // outage still running in the ways it names (0 ends it there).
  void cut_for(std::chrono::milliseconds length, Ways ways = Ways::Both);

  struct Counts {
    std::uint64_t passed = 0, dropped = 0;
    std::uint64_t cut = 0;  // of the dropped, those an outage took
  };
  Counts toward_a() const;  // B to A: what the viewer receives
  Counts toward_b() const;  // A to B: what the viewer sends

 private:
  struct End {
    transport::UdpSocket socket;
    std::optional<transport::Endpoint> peer;  // guarded by mutex_
    ShapedQueue queue;                        // datagrams leaving from this end
  };
  ShapedLink(const LinkShape& shape, transport::UdpSocket a, transport::UdpSocket b,
             const Ends& ends);
  void run();
  // Reads every datagram waiting at `from` into the queue of `to`.
  void receive(End& from, End& to, ShapedQueue::Time now);
  void send_due(End& end, ShapedQueue::Time now);

  transport::Endpoint a_addr_, b_addr_;
  mutable std::mutex mutex_;  // the peers, and the counts the other threads read
  End a_, b_;
  Counts toward_a_, toward_b_;  // guarded by mutex_
  // The end of the outage that runs towards each end, as steady_clock nanoseconds (0: none ever).
  std::atomic<std::int64_t> cut_toward_a_until_ns_{0};
  std::atomic<std::int64_t> cut_toward_b_until_ns_{0};
  // Whether what leaves from `end` at `now` is cut.
  bool cut_at(const End& end, ShapedQueue::Time now) const;
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: it starts once the members above are made
};

}  // namespace quonvel::testnet
