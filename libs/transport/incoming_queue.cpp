/*
 * A byte-bounded channel between one feed and one queue that share an IncomingState under a single
 * mutex. The feed pushes whole messages; push does not check the limit, so producers ask room()
 * first. The queue side waits on `readable`, takes messages from the front, and when a take brings
 * the bytes from at or over the limit to under it, signals the KcpWakeup outside the lock. Either
 * end going away clears its alive flag: reset wakes waiting receivers, who get Disconnected once
 * the queue is drained, and close drops queued messages and wakes the driver.
 */
#include "transport/incoming_queue.h"

#include <algorithm>

#include "transport/kcp_driver.h"

namespace quonvel::transport {

namespace detail {

struct IncomingState {
  std::mutex mutex;
  std::condition_variable readable;
  std::deque<std::vector<std::uint8_t>> queue;
  // The sum of queued message sizes; peak is its high-water mark and pushed counts every message
  // ever queued.
  std::size_t bytes = 0;
  std::size_t peak = 0;
  std::uint64_t pushed = 0;
  std::size_t limit = INCOMING_QUEUE_LIMIT;
  bool feed_alive = true;
  bool receiver_alive = true;
  std::shared_ptr<KcpWakeup> wakeup;
};

}  // namespace detail

IncomingChannel make_incoming_queue(std::size_t limit, std::shared_ptr<KcpWakeup> wakeup) {
  // Both ends hold the state through shared_ptr, so it lives until the last of them lets go.
  auto state = std::make_shared<detail::IncomingState>();
  state->limit = limit;
  state->wakeup = std::move(wakeup);
  return {IncomingFeed(state), IncomingQueue(state)};
}

IncomingFeed& IncomingFeed::operator=(IncomingFeed&& other) noexcept {
  if (this != &other) {
    // The old state is released first, so its receiver learns that the feed ended instead of
    // waiting forever.
    reset();
    state_ = std::move(other.state_);
  }
  return *this;
}

std::size_t IncomingFeed::room() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  // Reports 0 when the bytes are at or over the limit, which a push can exceed, rather than
  // letting the subtraction wrap.
  if (!state_->receiver_alive || state_->bytes >= state_->limit) return 0;
  return state_->limit - state_->bytes;
}

bool IncomingFeed::push(std::vector<std::uint8_t> message) {
  if (!state_) return false;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    state_->bytes += message.size();
    state_->peak = std::max(state_->peak, state_->bytes);
    ++state_->pushed;
    state_->queue.push_back(std::move(message));
  }
  // The notify comes after the lock is released, so the woken receiver does not block straight
  // away on the mutex.
  state_->readable.notify_one();
  return true;
}

bool IncomingFeed::push_all(std::vector<std::vector<std::uint8_t>>& messages) {
  if (!state_) return false;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    for (auto& message : messages) {
      state_->bytes += message.size();
      ++state_->pushed;
      state_->queue.push_back(std::move(message));
    }
    // bytes only rises in the loop, so the peak is checked once at the end.
    state_->peak = std::max(state_->peak, state_->bytes);
  }
  // The elements were moved out; clearing leaves the caller an empty vector to reuse.
  messages.clear();
  state_->readable.notify_one();
  return true;
}

bool IncomingFeed::receiver_gone() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return !state_->receiver_alive;
}

std::size_t IncomingFeed::waiting_bytes() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  return state_->bytes;
}

void IncomingFeed::reset() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->feed_alive = false;
  }
  // notify_all wakes every blocked receiver so it sees feed_alive false and returns Disconnected
  // once the queue is empty.
  state_->readable.notify_all();
  state_.reset();
}

std::size_t IncomingProbe::waiting_bytes() const {
  std::lock_guard lock(state_->mutex);
  return state_->bytes;
}

std::size_t IncomingProbe::peak_bytes() const {
  std::lock_guard lock(state_->mutex);
  return state_->peak;
}

std::uint64_t IncomingProbe::pushed() const {
  std::lock_guard lock(state_->mutex);
  return state_->pushed;
}

IncomingQueue& IncomingQueue::operator=(IncomingQueue&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

std::optional<IncomingQueue::Bytes> IncomingQueue::recv() {
  if (!state_) return std::nullopt;
  std::unique_lock lock(state_->mutex);
  // Wakes for a message or for the end of the feed; take then gives the message, or nullopt when
  // the feed is gone and nothing is queued.
  state_->readable.wait(lock, [&] { return !state_->queue.empty() || !state_->feed_alive; });
  return take(lock).value;
}

base::Received<IncomingQueue::Bytes> IncomingQueue::recv_timeout(std::chrono::nanoseconds timeout) {
  if (!state_) return {base::RecvStatus::Disconnected, std::nullopt};
  std::unique_lock lock(state_->mutex);
  // After a timeout with nothing queued, take reports Empty.
  state_->readable.wait_for(lock, timeout,
                            [&] { return !state_->queue.empty() || !state_->feed_alive; });
  return take(lock);
}

base::Received<IncomingQueue::Bytes> IncomingQueue::try_recv() {
  if (!state_) return {base::RecvStatus::Disconnected, std::nullopt};
  std::unique_lock lock(state_->mutex);
  return take(lock);
}

base::Received<IncomingQueue::Bytes> IncomingQueue::take(std::unique_lock<std::mutex>& lock) {
  auto& s = *state_;
  if (s.queue.empty()) {
    return {s.feed_alive ? base::RecvStatus::Empty : base::RecvStatus::Disconnected, std::nullopt};
  }
  // Fullness is measured before the removal; with limit 100 and 120 bytes queued, taking 30 leaves
  // 90 and signals, while taking 10 leaves 110 and does not.
  const bool was_full = s.bytes >= s.limit;
  Bytes message = std::move(s.queue.front());
  s.queue.pop_front();
  s.bytes -= message.size();
  const bool reopened = was_full && s.bytes < s.limit;
  std::shared_ptr<KcpWakeup> wakeup = reopened ? s.wakeup : nullptr;
  // Released before signalling, so the wakeup never runs while the queue mutex is held.
  lock.unlock();
  // The driver stopped taking from KCP while the queue was full: let it resume now rather than
  // at its next timer.
  if (wakeup) wakeup->signal();
  return {base::RecvStatus::Value, std::move(message)};
}

void IncomingQueue::close() {
  if (!state_) return;
  std::shared_ptr<KcpWakeup> wakeup;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    // Queued messages are dropped and the byte count zeroed; from now on push returns false and
    // room reports 0.
    state_->queue.clear();
    state_->bytes = 0;
    wakeup = state_->wakeup;
  }
  // The driver ends once it sees the receiver gone; wake it so it does not wait for a timer.
  if (wakeup) wakeup->signal();
  state_.reset();
}

}  // namespace quonvel::transport
