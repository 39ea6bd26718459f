// What recording costs the receive thread: the hand-over of one 1080p H.264 frame to the
// recorder (lock, budget, copy, non-blocking send) beside the decoding of the same frames for
// display, in the same run. Once with a live recorder writing part files into a temporary
// folder, once with a stalled recorder (nobody reads its channel: once its 2048 messages or the
// 64 MiB budget are taken, every frame is dropped). The hand-over should cost at most 0.02 of
// the decoding (scripts/bench-summary shows decoding over hand-over, goal 50).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "base/testing/temp_dir.h"
#include "codec/video_decoder.h"
#include "recorder/recording_control.h"
#include "recorder/testing/tools.h"

namespace {

namespace recorder = quonvel::recorder;
namespace codec = quonvel::codec;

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

// One frame decoded per iteration, the clip over and over (the decoder is opened once).
void BM_DecodeFrame(benchmark::State& state) {
  auto decoder = codec::create_video_decoder(1920, 1080, 30, codec::VideoCodec::H264);
  if (!decoder) {
    state.SkipWithError(decoder.error().text.c_str());
    return;
  }
  std::size_t i = 0;
  for (auto _ : state) {
    (void)(*decoder)->feed(g_units[i].bytes);
    auto picture = (*decoder)->pull();
    benchmark::DoNotOptimize(picture);
    i = (i + 1) % g_units.size();
  }
}

// One frame offered per iteration, as the receive thread does it.
void offer_frames(benchmark::State& state, recorder::RecorderSinkSlot& slot) {
  std::size_t i = 0;
  std::int64_t dropped = 0;
  for (auto _ : state) {
    const Unit& u = g_units[i];
    const auto offer = recorder::offer_recorder_frame(
        slot, u.bytes, std::chrono::steady_clock::now(), u.key, true);
    if (offer != recorder::FrameOffer::Sent) ++dropped;
    i = (i + 1) % g_units.size();
  }
  state.counters["dropped"] = static_cast<double>(dropped);
}

void BM_OfferLive(benchmark::State& state) {
  const recorder::RecordingStoreConfig config{
      .keep = false, .keep_count = 10, .folder = g_dir->path() / "rec"};
  auto handle = recorder::start_recorder(config, recorder::RecordingInfo{}, std::nullopt);
  if (!handle) {
    state.SkipWithError(handle.error().text().c_str());
    return;
  }
  recorder::RecorderSinkSlot slot;
  slot.sink = handle->sink();
  offer_frames(state, slot);
  slot.sink.reset();
  state.counters["parts"] = static_cast<double>(recorder::stop_recorder(*handle, {}).size());
}

void BM_OfferStalled(benchmark::State& state) {
  auto channel = quonvel::base::make_bounded_channel<recorder::RecorderMsg>(
      recorder::RECORDER_CHANNEL_CAPACITY);
  recorder::RecorderSinkSlot slot;
  slot.sink =
      recorder::RecorderSink{channel.sender, std::make_shared<std::atomic<std::uint64_t>>(0),
                             std::make_shared<std::atomic<bool>>(false)};
  offer_frames(state, slot);
}

// Fixed iteration counts: the live recorder writes every frame to disk.
BENCHMARK(BM_DecodeFrame)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);
BENCHMARK(BM_OfferLive)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(1200);
BENCHMARK(BM_OfferStalled)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(6000);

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
