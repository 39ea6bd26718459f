#pragma once
// Our code beside its baseline, measured in alternation. A busy machine changes speed from one
// second to the next (other builds start and end), so two benchmarks run one after the other
// can see different machines. Here every round runs one side right after the other, the order
// swapping from round to round, and the ratio is the median over the rounds of the two sides'
// rates in that round. The benchmark reports the counters scripts/bench-summary reads:
//   "ours", "baseline"  the median figure of each side (a rate, or a time per item)
//   "ratio"             the median of the rounds' ratios, higher is better for ours
// Register such a benchmark with ->Iterations(1): one iteration is all of its rounds, and
// repetitions (scripts/bench asks for several) give the spread.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <vector>

namespace quonvel::bench {

// What one side did in one round: the amount of work (bytes, frames, calls) and its time.
struct Measured {
  double amount = 0;
  double seconds = 0;
};

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The CPU time used so far by the calling thread (CLOCK_THREAD_CPUTIME_ID) or by the whole
// program (CLOCK_PROCESS_CPUTIME_ID), in seconds.
inline double cpu_seconds(clockid_t clock) {
  timespec t{};
  ::clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Times `work` by CPU time: what it costs the calling thread (or the program, with
// CLOCK_PROCESS_CPUTIME_ID), without the time other programs take the processor from it. On a
// loaded machine that is far steadier than wall time for work that only computes; both sides of
// a comparison must be timed alike.
template <typename Work>
Measured timed_on_cpu(Work&& work, clockid_t clock = CLOCK_THREAD_CPUTIME_ID) {
  const double start = cpu_seconds(clock);
  const double amount = static_cast<double>(work());
  return {amount, cpu_seconds(clock) - start};
}

// Times `work`, which returns the amount it did.
template <typename Work>
Measured timed(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  const double amount = static_cast<double>(work());
  return {amount, seconds_since(start)};
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// How a side's rate (amount per second) is shown.
struct Figure {
  // The figure is rate * scale (e.g. 1.0 / (1 << 20) for MiB/s)...
  double scale = 1;
  // ...or, when set, the time per item in microseconds (lower is better; the ratio is then the
  // baseline's time over ours, still higher is better).
  bool time_per_item = false;

  double show(double rate) const { return time_per_item ? 1e6 / rate : rate * scale; }
};

struct PairedOptions {
  int rounds = 10;      // an even number: each order runs equally often
  bool warm_up = true;  // one untimed run of each side first (page faults, thread pools)
  Figure figure;
};

// One round's measurements of both sides.
struct RoundResult {
  Measured ours, baseline;
};

// Runs options.rounds rounds (`round(i)` measures both sides in round i and returns them) and
// sets the benchmark's counters; `warm_up()` runs first, untimed, when options.warm_up is set.
template <typename Round, typename WarmUp>
void run_rounds(benchmark::State& state, Round&& round, WarmUp&& warm_up,
                const PairedOptions& options) {
  std::vector<double> ours_rates, baseline_rates, ratios;
  for (auto _ : state) {
    if (options.warm_up) warm_up();
    for (int i = 0; i < options.rounds; ++i) {
      const RoundResult r = round(i);
      const Measured& a = r.ours;
      const Measured& b = r.baseline;
      if (a.amount <= 0 || a.seconds <= 0 || b.amount <= 0 || b.seconds <= 0) {
        state.SkipWithError("a side measured nothing");
        return;
      }
      ours_rates.push_back(a.amount / a.seconds);
      baseline_rates.push_back(b.amount / b.seconds);
      ratios.push_back(ours_rates.back() / baseline_rates.back());
    }
  }
  state.counters["ours"] = options.figure.show(median(ours_rates));
  state.counters["baseline"] = options.figure.show(median(baseline_rates));
  state.counters["ratio"] = median(ratios);
}

// Runs `ours` and `baseline` (each a callable returning Measured for one round) one after the
// other in every round, the order swapping from round to round, and sets the counters.
template <typename Ours, typename Baseline>
void run_paired(benchmark::State& state, Ours&& ours, Baseline&& baseline,
                const PairedOptions& options) {
  run_rounds(
      state,
      [&](int i) {
        RoundResult r;
        if (i % 2 == 0) {
          r.ours = ours();
          r.baseline = baseline();
        } else {
          r.baseline = baseline();
          r.ours = ours();
        }
        return r;
      },
      [&] {
        (void)ours();
        (void)baseline();
      },
      options);
}

// For work made of many short calls: the number of calls one side needs for about `seconds`,
// found by doubling after an untimed warm-up of at least that long and eight calls (the first
// calls' page faults and cold caches make a side look slow: a first 3 MB buffer can take 20 ms
// here). `side(n)` makes n calls and returns Measured.
template <typename Side>
std::int64_t calls_for(Side&& side, double seconds) {
  const auto warm_up = std::chrono::steady_clock::now();
  for (int calls = 0; calls < 8 || seconds_since(warm_up) < seconds; ++calls) (void)side(1);
  for (std::int64_t n = 1;; n *= 2) {
    const Measured m = side(n);
    if (m.seconds >= seconds / 4 || n >= (std::int64_t{1} << 40)) {
      if (m.seconds <= 0) return n;
      return std::max<std::int64_t>(n, static_cast<std::int64_t>(n * seconds / m.seconds));
    }
  }
}

}  // namespace quonvel::bench
