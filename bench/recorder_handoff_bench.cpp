// What recording costs the receive thread: the hand-over of one 1080p H.264 frame to the
// recorder (lock, budget, copy, non-blocking send) beside the decoding of the same frames for
// display, in the same run. Once with a live recorder writing part files into a temporary
// folder, once with a stalled recorder (nobody reads its channel: once its 2048 messages or the
// 64 MiB budget are taken, every frame is dropped; measured in that state). The hand-over should
// cost at most 0.02 of the decoding (scripts/bench-summary shows decoding over hand-over, goal
// 50). Decoding and hand-over run in alternation (paired.h), so that both see the same load.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "base/testing/temp_dir.h"
#include "codec/video_decoder.h"
#include "paired.h"
#include "recorder/recording_control.h"
#include "recorder/testing/tools.h"

namespace {

namespace recorder = quonvel::recorder;
namespace codec = quonvel::codec;
namespace bench = quonvel::bench;
using bench::Measured;

constexpr int kFrames = 60;

struct Unit {
  recorder::Bytes bytes;
  bool key = false;
};
std::vector<Unit> g_units;
quonvel::base::testing::TempDir* g_dir = nullptr;

bool make_clip() {
  auto stream = recorder::testing::make_h264_stream(g_dir->path() / "clip.h264", "1920x1080",
                                                    kFrames, {"-g", "30"});
  if (!stream) return false;
  for (auto& au : recorder::testing::split_access_units(*stream)) {
    const bool key = recorder::scan_access_unit(au).has_idr;
    g_units.push_back({std::move(au), key});
  }
  return g_units.size() == kFrames;
}

// A round goes through the clip as the receive thread does: each frame is handed over and then
// decoded, each timed on its own by the thread's CPU time (the decoder decodes these one-slice
// frames on the calling thread). That is what both cost the receive thread; wall time would add
// whatever else the loaded machine runs meanwhile, the recorder thread it wakes included.
// `offers` is how often each frame is offered: a stalled recorder's drop is too quick to time
// once.
class HandOverRounds {
 public:
  HandOverRounds(recorder::RecorderSinkSlot& slot, int offers)
      : decoder_(codec::create_video_decoder(1920, 1080, 30, codec::VideoCodec::H264)),
        slot_(slot),
        offers_(offers) {}
  bool ok() const { return decoder_.has_value(); }
  std::int64_t dropped() const { return dropped_; }

  bench::RoundResult operator()(int) {
    bench::RoundResult r;
    for (const Unit& u : g_units) {
      const Measured offered = bench::timed_on_cpu([&] {
        for (int i = 0; i < offers_; ++i) {
          const auto offer = recorder::offer_recorder_frame(
              slot_, u.bytes, std::chrono::steady_clock::now(), u.key, true);
          if (offer != recorder::FrameOffer::Sent) ++dropped_;
        }
        return offers_;
      });
      const Measured decoded = bench::timed_on_cpu([&] {
        (void)(*decoder_)->feed(u.bytes);
        auto picture = (*decoder_)->pull();
        benchmark::DoNotOptimize(picture);
        return 1;
      });
      r.ours.amount += offered.amount;
      r.ours.seconds += offered.seconds;
      r.baseline.amount += decoded.amount;
      r.baseline.seconds += decoded.seconds;
    }
    return r;
  }

 private:
  decltype(codec::create_video_decoder(0, 0, 0, codec::VideoCodec::H264)) decoder_;
  recorder::RecorderSinkSlot& slot_;
  int offers_;
  std::int64_t dropped_ = 0;
};

void run(benchmark::State& state, HandOverRounds& rounds, int count) {
  if (!rounds.ok()) {
    state.SkipWithError("no decoder");
    return;
  }
  bench::PairedOptions options;
  options.rounds = count;
  options.figure.time_per_item = true;  // microseconds per frame
  bench::run_rounds(
      state, rounds, [&] { (void)rounds(0); }, options);
}

// A recorder writing part files. A live hand-over copies the frame into fresh memory and wakes
// the recorder thread; on a busy machine that cost follows everyone's memory traffic and varies
// by half from round to round, hence many rounds.
void BM_OfferLiveVsDecode(benchmark::State& state) {
  const recorder::RecordingStoreConfig config{
      .keep = false, .keep_count = 10, .folder = g_dir->path() / "rec"};
  auto handle = recorder::start_recorder(config, recorder::RecordingInfo{}, std::nullopt);
  if (!handle) {
    state.SkipWithError(handle.error().text().c_str());
    return;
  }
  recorder::RecorderSinkSlot slot;
  slot.sink = handle->sink();
  HandOverRounds rounds(slot, 1);
  run(state, rounds, 28);
  slot.sink.reset();
  state.counters["dropped"] = static_cast<double>(rounds.dropped());
  state.counters["parts"] = static_cast<double>(recorder::stop_recorder(*handle, {}).size());
}

// A stalled recorder whose channel or budget is full already: every offer is dropped.
void BM_OfferStalledVsDecode(benchmark::State& state) {
  auto channel = quonvel::base::make_bounded_channel<recorder::RecorderMsg>(
      recorder::RECORDER_CHANNEL_CAPACITY);
  recorder::RecorderSinkSlot slot;
  slot.sink =
      recorder::RecorderSink{channel.sender, std::make_shared<std::atomic<std::uint64_t>>(0),
                             std::make_shared<std::atomic<bool>>(false)};
  for (std::size_t i = 0; i < 2 * recorder::RECORDER_CHANNEL_CAPACITY; ++i) {
    const Unit& u = g_units[i % g_units.size()];
    if (recorder::offer_recorder_frame(slot, u.bytes, std::chrono::steady_clock::now(), u.key,
                                       true) != recorder::FrameOffer::Sent) {
      break;
    }
  }
  HandOverRounds rounds(slot, 100);
  run(state, rounds, 6);
  state.counters["dropped"] = static_cast<double>(rounds.dropped());
}

BENCHMARK(BM_OfferLiveVsDecode)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OfferStalledVsDecode)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  quonvel::base::testing::TempDir dir;
  g_dir = &dir;
  if (!make_clip()) {
    std::fprintf(stderr, "could not make the 1080p test clip with ffmpeg\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
