/*
 * Paces bulk data on the session's stream: the driver's report() stores the stream figures and
 * measures what the peer acknowledged over a sample, and end_sample() turns that into a new bound,
 * at most twice or half the old one. Bulk senders read room() and, while it is zero, arm a wake-up
 * they registered once; report() or arm() calls it once room appears. The sample fields are
 * touched on the report path only, the waiter list only under waiters_mutex_, and armed_ counts
 * armed waiters so a report skips the lock when none wait.
 */
#include "base/link_pace.h"

#include <algorithm>

namespace quonvel::base {

LinkPace::LinkPace(std::shared_ptr<const std::atomic<std::uint64_t>> queued)
    : queued_(std::move(queued)) {}

LinkPaceFigures LinkPace::figures() const {
  return LinkPaceFigures{.rate = rate_.load(),
                         .min_rtt_ms = min_rtt_ms_.load(),
                         .bound = bound(),
                         .backlog = backlog(),
                         .acknowledged = acknowledged()};
}

LinkPace::WaiterId LinkPace::add_waiter(std::function<void()> wake) {
  std::lock_guard lock(waiters_mutex_);
  waiters_.push_back(Waiter{std::move(wake), false});
  // The id is the waiter's index in waiters_; nothing here removes an entry, so an index stays
  // valid.
  return waiters_.size() - 1;
}

void LinkPace::arm(WaiterId id) {
  {
    std::lock_guard lock(waiters_mutex_);
    // An unknown id or a waiter already armed returns here, so arming twice neither counts twice
    // in armed_ nor leads to two calls.
    if (id >= waiters_.size() || waiters_[id].armed) return;
    waiters_[id].armed = true;
    armed_.fetch_add(1);
  }
  // Room may have come between the sender's look and the arming: no report would tell it.
  if (room() > 0) wake_armed();
}

void LinkPace::wake_armed() {
  // The wake-ups are copied out and called after the lock is released, so one that calls arm()
  // again does not block on waiters_mutex_.
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard lock(waiters_mutex_);
    for (Waiter& w : waiters_) {
      if (!w.armed) continue;
      // Disarmed before it is called: each arming yields at most one call.
      w.armed = false;
      armed_.fetch_sub(1);
      wakes.push_back(w.wake);
    }
  }
  for (auto& wake : wakes) {
    if (wake) wake();
  }
}

void LinkPace::report(Time now, std::uint64_t in_stream, std::uint64_t acknowledged,
                      std::optional<std::uint32_t> min_rtt_ms) {
  in_stream_.store(in_stream);
  acknowledged_.store(acknowledged);
  if (min_rtt_ms) min_rtt_ms_.store(*min_rtt_ms);
  reports_.fetch_add(1);

  if (!sample_start_) {
    sample_start_ = now;
    sample_acknowledged_ = acknowledged;
    sample_busy_ = in_stream > 0;
  } else {
    // Once a report finds the stream empty, the whole sample counts as idle.
    if (in_stream == 0) sample_busy_ = false;
    const auto span = now - *sample_start_;
    const std::uint64_t delivered = acknowledged - sample_acknowledged_;
    // At 125000 B/s and a 16 KiB bound, a bound's worth takes about 131 ms, so the sample ends
    // there; at 4 MB/s it takes 4 ms, so the sample runs to kMinSample.
    if ((span >= kMinSample && delivered >= bound()) || span >= kMaxSample) {
      end_sample(now, acknowledged);
      // The new sample starts busy or idle by this report's stream.
      sample_busy_ = in_stream > 0;
    }
  }
  if (armed_.load() > 0 && room() > 0) wake_armed();
}

void LinkPace::end_sample(Time now, std::uint64_t acknowledged) {
  const auto span_us =
      std::chrono::duration_cast<std::chrono::microseconds>(now - *sample_start_).count();
  const std::uint64_t delivered = acknowledged - sample_acknowledged_;
  sample_start_ = now;
  sample_acknowledged_ = acknowledged;
  // Two reports at the same instant restart the sample but leave the figures as they were.
  if (span_us <= 0) return;

  const double rate = static_cast<double>(delivered) * 1e6 / static_cast<double>(span_us);
  const double in_flight_ms =
      static_cast<double>(min_rtt_ms_.load()) + static_cast<double>(kQueueTarget.count());
  // Worked example: 125000 B/s with a 20 ms round trip gives 120 ms in flight and 15000 bytes
  // wanted; from an old bound of 16384 the limits are 8192 and 32768, so the bound becomes 15000.
  const double wanted = rate * in_flight_ms / 1000.0;
  const std::uint64_t old = bound();
  const double lowest = std::max<double>(kMinBound, static_cast<double>(old) / 2);
  const double highest = std::min<double>(kMaxBound, static_cast<double>(old) * 2);
  const auto next = static_cast<std::uint64_t>(std::clamp(wanted, lowest, highest));
  // A stream that ran dry delivered what there was, not what the link can: such a sample may
  // only show the link to be faster.
  if (!sample_busy_ && next <= old) return;
  rate_.store(static_cast<std::uint64_t>(rate));
  bound_.store(next);
}

}  // namespace quonvel::base
