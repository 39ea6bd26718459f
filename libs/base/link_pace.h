#pragma once
// How much bulk data (file and clipboard chunks) the session's one ordered stream may hold.
//
// Everything the viewer says crosses one stream, first in, first out: a key typed now leaves
// only after every byte queued before it. So bulk data enters only while what already waits
// (the outbound queue, the bytes framed for the stream and the stream bytes the peer has not
// acknowledged yet) is below a bound worth kQueueTarget at the rate the link really delivers,
// plus one shortest round trip, which the link needs in flight to stay busy. A key, a cancel or
// a keep-alive then waits behind at most that bound and one chunk.
//
// The rate is what the peer acknowledged over the last sample, taken while the stream never
// ran dry (a sample of an idle stream only counts when it raises the figure). The bound starts
// at kInitialBound and at most doubles or halves per sample: a shaper's burst allowance or one
// odd sample does not let a flood in, nor shut the stream.
//
// The session's transport driver reports after each of its passes; the bulk senders ask
// room() before each chunk and arm a wake-up while they wait. The figures can be read from any
// thread (a benchmark reads them too).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quonvel::base {

struct LinkPaceFigures {
  std::uint64_t rate = 0;          // bytes per second acknowledged in the last sample; 0: none yet
  std::uint32_t min_rtt_ms = 0;    // the shortest round trip measured
  std::uint64_t bound = 0;         // bulk data enters while the backlog is below this
  std::uint64_t backlog = 0;       // bytes a message queued now waits behind
  std::uint64_t acknowledged = 0;  // stream bytes the peer acknowledged since the start
};

class LinkPace {
 public:
  using Time = std::chrono::steady_clock::time_point;

  // The delay a bulk backlog may add to what the operator does, beyond one round trip. At
  // 1 Mbit/s it is about 12 KB; with a 16 KiB chunk on top, a key waits about a quarter second.
  static constexpr std::chrono::milliseconds kQueueTarget{100};
  static constexpr std::uint64_t kInitialBound = 16 * 1024;
  // Below one chunk a slow link is still kept busy: a chunk goes whenever the backlog is under
  // the bound, so the stream holds between the bound and the bound plus a chunk.
  static constexpr std::uint64_t kMinBound = 8 * 1024;
  static constexpr std::uint64_t kMaxBound = 8 * 1024 * 1024;
  // A sample ends once it has seen a bound's worth acknowledged (at least kMinSample), or at
  // kMaxSample on a link too slow for that.
  static constexpr std::chrono::milliseconds kMinSample{10};
  static constexpr std::chrono::milliseconds kMaxSample{250};

  // `queued`: the session's counter of bytes queued and not yet taken by the driver.
  explicit LinkPace(std::shared_ptr<const std::atomic<std::uint64_t>> queued);
  LinkPace(const LinkPace&) = delete;
  LinkPace& operator=(const LinkPace&) = delete;

  // --- bulk senders ---
  std::uint64_t backlog() const { return queued_->load() + in_stream_.load(); }
  std::uint64_t bound() const { return bound_.load(); }
  // Bytes of bulk data that may still enter now (0: wait).
  std::uint64_t room() const {
    const std::uint64_t b = backlog();
    const std::uint64_t limit = bound();
    return b < limit ? limit - b : 0;
  }
  std::uint64_t acknowledged() const { return acknowledged_.load(); }
  // Bytes queued that the driver has not taken yet, and how many reports it has made: a waiter
  // for the stream to empty reads backlog() only from a report made after the queue emptied
  // (the report before it still shows the stream as it was before the driver took the bytes).
  std::uint64_t queued() const { return queued_->load(); }
  std::uint64_t reports() const { return reports_.load(); }
  LinkPaceFigures figures() const;

  // A sender that waits for room registers its wake-up once and arms it whenever it waits: the
  // next report that finds room calls it once (at once, on this thread, when there is room now).
  using WaiterId = std::size_t;
  WaiterId add_waiter(std::function<void()> wake);
  void arm(WaiterId id);

  // --- the driver, after each pass ---
  // `in_stream`: bytes framed for the stream or inside it and not yet acknowledged;
  // `acknowledged`: the running total the peer acknowledged; `min_rtt_ms`: the shortest round
  // trip measured, if any.
  void report(Time now, std::uint64_t in_stream, std::uint64_t acknowledged,
              std::optional<std::uint32_t> min_rtt_ms);

 private:
  void end_sample(Time now, std::uint64_t acknowledged);
  void wake_armed();

  std::shared_ptr<const std::atomic<std::uint64_t>> queued_;
  std::atomic<std::uint64_t> in_stream_{0};
  std::atomic<std::uint64_t> acknowledged_{0};
  std::atomic<std::uint64_t> bound_{kInitialBound};
  std::atomic<std::uint64_t> rate_{0};
  std::atomic<std::uint32_t> min_rtt_ms_{0};
  std::atomic<std::uint64_t> reports_{0};

  // The current sample; the driver's thread alone touches these.
  std::optional<Time> sample_start_;
  std::uint64_t sample_acknowledged_ = 0;
  bool sample_busy_ = true;

  std::atomic<int> armed_{0};
  std::mutex waiters_mutex_;
  struct Waiter {
    std::function<void()> wake;
    bool armed = false;
  };
  std::vector<Waiter> waiters_;
};

}  // namespace quonvel::base
