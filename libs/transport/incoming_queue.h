#pragma once
// The channel from a session's KCP driver to its receive thread, bounded by bytes. The driver
// delivers only while less than `limit` bytes wait (one message always passes, however large);
// above that it takes nothing more out of KCP, whose receive window then closes and stops the
// peer. Nothing is dropped. When the receiver takes a message from a full queue it signals the
// driver's wake-up, so the driver resumes at once and KCP's window update leaves within one
// interval.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/channel.h"

namespace quonvel::transport {

class KcpWakeup;

// Bytes that may wait for the receive thread before the driver stops taking from KCP.
inline constexpr std::size_t INCOMING_QUEUE_LIMIT = 8 * 1024 * 1024;

namespace detail {
struct IncomingState;
}

// The driver's end. Move-only; destroying it disconnects the queue.
class IncomingFeed {
 public:
  IncomingFeed() = default;
  explicit IncomingFeed(std::shared_ptr<detail::IncomingState> s) : state_(std::move(s)) {}
  IncomingFeed(IncomingFeed&&) noexcept = default;
  IncomingFeed& operator=(IncomingFeed&& other) noexcept;
  ~IncomingFeed() { reset(); }

  // Bytes below the limit now (0 once the limit is reached or the receiver has gone).
  std::size_t room() const;
  // Appends a message; false when the receiver has gone.
  bool push(std::vector<std::uint8_t> message);
  // Appends `messages` in order and empties it, waking the receiver once for all of them; false
  // when the receiver has gone.
  bool push_all(std::vector<std::vector<std::uint8_t>>& messages);
  // True once the receiving end has been closed.
  bool receiver_gone() const;
  // Bytes waiting now.
  std::size_t waiting_bytes() const;
  // Disconnects the queue (same as destroying the feed).
  void reset();

 private:
  std::shared_ptr<detail::IncomingState> state_;
};

// A read-only view of the queue's fill, for diagnostics and tests.
class IncomingProbe {
 public:
  explicit IncomingProbe(std::shared_ptr<detail::IncomingState> s) : state_(std::move(s)) {}
  std::size_t waiting_bytes() const;
  // The most bytes that ever waited at once.
  std::size_t peak_bytes() const;
  // Messages delivered into the queue so far.
  std::uint64_t pushed() const;

 private:
  std::shared_ptr<detail::IncomingState> state_;
};

// The receive thread's end, with the calls of base::Receiver. Move-only; destroying it makes
// the feed's pushes fail.
class IncomingQueue {
 public:
  using Bytes = std::vector<std::uint8_t>;

  IncomingQueue() = default;
  explicit IncomingQueue(std::shared_ptr<detail::IncomingState> s) : state_(std::move(s)) {}
  IncomingQueue(IncomingQueue&&) noexcept = default;
  IncomingQueue& operator=(IncomingQueue&& other) noexcept;
  ~IncomingQueue() { close(); }

  // Blocks for the next message; nullopt once the queue is empty and the feed is gone.
  std::optional<Bytes> recv();
  base::Received<Bytes> recv_timeout(std::chrono::nanoseconds timeout);
  base::Received<Bytes> try_recv();

  bool valid() const { return state_ != nullptr; }
  void close();
  IncomingProbe probe() const { return IncomingProbe(state_); }

 private:
  base::Received<Bytes> take(std::unique_lock<std::mutex>& lock);
  std::shared_ptr<detail::IncomingState> state_;
};

struct IncomingChannel {
  IncomingFeed feed;
  IncomingQueue queue;
};

// A new queue holding up to `limit` bytes; `wakeup` (may be null) is signalled when a message
// is taken from a full queue.
IncomingChannel make_incoming_queue(std::size_t limit = INCOMING_QUEUE_LIMIT,
                                    std::shared_ptr<KcpWakeup> wakeup = nullptr);

}  // namespace quonvel::transport
