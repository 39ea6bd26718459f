#pragma once
// Channels between threads. Many senders, one receiver. Dropping the last sender disconnects
// the channel, which is how a thread reading it learns to end; dropping the receiver makes
// every later send fail. The bounded form additionally tells a full channel from a closed one.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "base/clock.h"

namespace quonvel::base {

enum class RecvStatus { Value, Empty, Disconnected };
enum class SendStatus { Ok, Full, Closed };

namespace detail {

template <typename T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::condition_variable readable;
  std::condition_variable writable;
  std::deque<T> queue;
  std::size_t capacity;  // 0: unbounded
  std::size_t senders = 1;
  bool receiver_alive = true;
  bool nudged = false;  // a timed wait or recv_or_nudge ends once, with no value

  bool full() const { return capacity != 0 && queue.size() >= capacity; }
};

}  // namespace detail

// The result of a non-blocking or timed receive.
template <typename T>
struct Received {
  RecvStatus status = RecvStatus::Empty;
  std::optional<T> value;
  explicit operator bool() const { return status == RecvStatus::Value; }
};

template <typename T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  Sender(const Sender& other) : state_(other.state_) { retain(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Blocks while a bounded channel is full. False when the receiver is gone.
  bool send(T value) const {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    state_->writable.wait(lock, [&] { return !state_->receiver_alive || !state_->full(); });
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(std::move(value));
    lock.unlock();
    state_->readable.notify_one();
    return true;
  }

  // Never blocks.
  SendStatus try_send(T value) const {
    if (!state_) return SendStatus::Closed;
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver_alive) return SendStatus::Closed;
    if (state_->full()) return SendStatus::Full;
    state_->queue.push_back(std::move(value));
    lock.unlock();
    state_->readable.notify_one();
    return SendStatus::Ok;
  }

  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

  bool valid() const { return state_ != nullptr; }

  // Drops this sender early (same as destroying it).
  void reset() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->readable.notify_all();
    state_.reset();
  }

 private:
  void retain() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ~Receiver() { close(); }

  // Blocks for the next value; nullopt once the channel is empty and every sender is gone.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return pop(lock);
  }

  template <typename Rep, typename Period>
  Received<T> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    if (!state_) return {RecvStatus::Disconnected, std::nullopt};
    std::unique_lock lock(state_->mutex);
    state_->readable.wait_for(lock, timeout, [&] { return ready(); });
    return take(lock);
  }

  // The same wait timed by `clock`, so a test's fake clock decides when it times out.
  Received<T> recv_timeout(std::chrono::nanoseconds timeout, const Clock& clock) {
    if (!state_) return {RecvStatus::Disconnected, std::nullopt};
    std::unique_lock lock(state_->mutex);
    clock.wait_for(state_->readable, lock, timeout, [&] { return ready(); });
    return take(lock);
  }

  // Blocks for the next value, the disconnection or a nudge (then Empty): for a thread that
  // also waits for something outside the channel, which nudges it.
  Received<T> recv_or_nudge() {
    if (!state_) return {RecvStatus::Disconnected, std::nullopt};
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return ready(); });
    return take(lock);
  }

  // Ends the receiver's current timed wait or recv_or_nudge, or its next one. Any thread may
  // call it, also after the channel is gone.
  std::function<void()> nudger() const {
    return [weak = std::weak_ptr<detail::ChannelState<T>>(state_)] {
      auto state = weak.lock();
      if (!state) return;
      {
        std::lock_guard lock(state->mutex);
        state->nudged = true;
      }
      state->readable.notify_all();
    };
  }

  Received<T> try_recv() {
    if (!state_) return {RecvStatus::Disconnected, std::nullopt};
    std::unique_lock lock(state_->mutex);
    return take(lock);
  }

  bool valid() const { return state_ != nullptr; }

  // Closes the receiving end: later sends fail and blocked bounded senders wake.
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->queue.clear();
    }
    state_->writable.notify_all();
    state_.reset();
  }

 private:
  std::optional<T> pop(std::unique_lock<std::mutex>& lock) {
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    lock.unlock();
    state_->writable.notify_one();
    return value;
  }
  bool ready() const { return !state_->queue.empty() || state_->senders == 0 || state_->nudged; }
  Received<T> take(std::unique_lock<std::mutex>& lock) {
    state_->nudged = false;
    if (state_->queue.empty()) {
      return {state_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Empty, std::nullopt};
    }
    return {RecvStatus::Value, pop(lock)};
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
struct Channel {
  Sender<T> sender;
  Receiver<T> receiver;
};

// An unbounded channel.
template <typename T>
Channel<T> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>(0);
  return {Sender<T>(state), Receiver<T>(state)};
}

// A channel holding at most `capacity` (at least 1) values; send blocks and try_send reports Full.
template <typename T>
Channel<T> make_bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace quonvel::base
