#pragma once
// A flag that one thread raises and others wait for. Read and written like std::atomic<bool>;
// raising it also calls the wake-ups that waiting threads registered, so a thread that sleeps
// in its own kind of wait (an io_context timer, a poll) needs no period to notice the flag.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace quonvel::base {

class WatchedFlag {
 public:
  explicit WatchedFlag(bool value = false) : value_(value) {}
  WatchedFlag(const WatchedFlag&) = delete;
  WatchedFlag& operator=(const WatchedFlag&) = delete;

  bool load() const { return value_.load(); }
  void store(bool value) { (void)exchange(value); }
  bool exchange(bool value) {
    const bool was = value_.exchange(value);
    if (value && !was) wake_watchers();
    return was;
  }

  // Calls `wake` on the raising thread each time the flag goes from lowered to raised (at once
  // when it is raised already). Until `unwatch` returns, `wake` may be running; after, never.
  std::uint64_t watch(std::function<void()> wake) const {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = ++last_id_;
    watchers_.emplace(id, std::move(wake));
    if (value_.load()) watchers_.at(id)();
    return id;
  }
  void unwatch(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    watchers_.erase(id);
  }

 private:
  void wake_watchers() const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, wake] : watchers_) wake();
  }

  std::atomic<bool> value_;
  mutable std::mutex mutex_;
  mutable std::uint64_t last_id_ = 0;
  mutable std::map<std::uint64_t, std::function<void()>> watchers_;
};

// Watches a flag for as long as it lives.
class FlagWatch {
 public:
  FlagWatch(const WatchedFlag& flag, std::function<void()> wake)
      : flag_(flag), id_(flag.watch(std::move(wake))) {}
  FlagWatch(const FlagWatch&) = delete;
  FlagWatch& operator=(const FlagWatch&) = delete;
  ~FlagWatch() { flag_.unwatch(id_); }

 private:
  const WatchedFlag& flag_;
  std::uint64_t id_;
};

}  // namespace quonvel::base
