// 1080p H.264 through our decoder (decode + picture hand-off) beside a bare libavcodec context
// with the same thread settings, bare libavcodec with and without packing its frames, and the
// packing alone beside a plain copy of the same bytes into a buffer allocated once. The decoder
// should keep at least 0.95 of bare libavcodec. Each comparison runs its two sides in alternation
// (paired.h), so that on a busy machine both see the same load, and times them by CPU time (the
// decoders by the whole program's, so a helper thread's work would count), which other programs on
// a busy machine do not disturb; scripts/bench prints the median ratios. Only the decoding loop is
// timed on both sides: opening a decoder (ours first probes for a hardware device) and closing it
// are once per session, not per frame.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "codec/av_settings.h"
#include "codec/nv12.h"
#include "codec/testing/media_fixtures.h"
#include "codec/video_decoder.h"
#include "paired.h"

namespace {

using quonvel::codec::testing::Bytes;
namespace codec = quonvel::codec;

constexpr int kFrames = 60;
std::vector<Bytes> g_units;

bool make_clip() {
  const auto dir = codec::testing::make_scratch_dir();
  const auto stream = dir / "bench.h264";
  const bool ok = codec::testing::run_ffmpeg(
      {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-frames:v", std::to_string(kFrames),
       "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-x264-params",
       "aud=1:keyint=30", "-f", "h264", stream.string()});
  if (ok) g_units = codec::testing::split_h264_access_units(codec::testing::read_bytes(stream));
  std::filesystem::remove_all(dir);
  return ok && g_units.size() == kFrames;
}

using quonvel::bench::cpu_seconds;
using quonvel::bench::Measured;

// One pass over the clip through a fresh decoder of ours. Each picture is shared and dropped as
// the receive thread and the renderer do, so its memory goes back to the decoder.
Measured our_decoder_pass() {
  auto decoder = codec::create_video_decoder(1920, 1080, 30, codec::VideoCodec::H264);
  if (!decoder) {
    std::fprintf(stderr, "%s\n", decoder.error().text.c_str());
    return {};
  }
  std::int64_t frames = 0;
  const double start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
  for (const Bytes& unit : g_units) {
    (void)(*decoder)->feed(unit);
    auto frame = (*decoder)->pull();
    if (frame && *frame) {
      ++frames;
      auto shared = codec::share_picture(std::move(**frame), (*decoder)->picture_buffers());
      benchmark::DoNotOptimize(shared);
    }
  }
  return {static_cast<double>(frames), cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - start};
}

// The same pass through a bare libavcodec context with the same settings; `on_frame` sees each
// decoded frame before it is released (timed with the decoding).
template <typename OnFrame>
Measured libavcodec_pass(OnFrame&& on_frame) {
  const AVCodec* impl = avcodec_find_decoder_by_name("h264");
  AVCodecContext* ctx = avcodec_alloc_context3(impl);
  codec::apply_low_delay_settings(ctx);
  if (avcodec_open2(ctx, impl, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return {};
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::int64_t frames = 0;
  const double start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
  for (const Bytes& unit : g_units) {
    av_new_packet(packet, static_cast<int>(unit.size()));
    std::memcpy(packet->data, unit.data(), unit.size());
    avcodec_send_packet(ctx, packet);
    av_packet_unref(packet);
    if (avcodec_receive_frame(ctx, frame) == 0) {
      ++frames;
      on_frame(frame);
      av_frame_unref(frame);
    }
  }
  const double seconds = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - start;
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  return {static_cast<double>(frames), seconds};
}

Measured raw_libavcodec_pass() {
  return libavcodec_pass([](const AVFrame*) {});
}

// Bare libavcodec whose frames are each packed into NV12 as our decoder packs them: into the
// memory of the picture before, cropped to the visible 1080 rows.
Measured packed_libavcodec_pass() {
  std::vector<std::uint8_t> storage;
  return libavcodec_pass([&](const AVFrame* frame) {
    codec::PictureView view;
    view.format = static_cast<AVPixelFormat>(frame->format);
    view.width = static_cast<std::uint32_t>(frame->width);
    view.height = static_cast<std::uint32_t>(frame->height);
    for (int i = 0; i < 4; ++i) {
      view.data[i] = frame->data[i];
      view.linesize[i] = frame->linesize[i];
    }
    auto packed =
        codec::pack_nv12(view, codec::CropRect{0, 0, 1920, 1080}, nullptr, std::move(storage));
    if (packed) storage = std::move(packed->bytes);
  });
}

// Frames per second, ours beside bare libavcodec, one pass each per round.
void BM_DecodeVsLibavcodec(benchmark::State& state) {
  quonvel::bench::PairedOptions options;
  options.rounds = 10;
  quonvel::bench::run_paired(state, our_decoder_pass, raw_libavcodec_pass, options);
}

// Frames per second of bare libavcodec with NV12 packing beside bare libavcodec: what packing
// costs where it runs, right after the decoding, with the picture's planes no longer warm in
// the caches as they are in BM_PackNv12VsCopy's loop over one picture.
void BM_PackedDecodeVsDecode(benchmark::State& state) {
  quonvel::bench::PairedOptions options;
  options.rounds = 10;
  quonvel::bench::run_paired(state, packed_libavcodec_pass, raw_libavcodec_pass, options);
}

// A decoder-shaped 1920x1088 planar picture with padded rows, cropped to 1080 rows.
struct CodedPicture {
  static constexpr int kStride = 1984;
  std::vector<std::uint8_t> y = std::vector<std::uint8_t>(kStride * 1088, 16);
  std::vector<std::uint8_t> u = std::vector<std::uint8_t>(kStride * 544, 128);
  std::vector<std::uint8_t> v = std::vector<std::uint8_t>(kStride * 544, 128);
  codec::PictureView view() const {
    codec::PictureView p;
    p.format = AV_PIX_FMT_YUV420P;
    p.width = 1920;
    p.height = 1088;
    p.data[0] = y.data();
    p.data[1] = u.data();
    p.data[2] = v.data();
    p.linesize[0] = kStride;
    p.linesize[1] = p.linesize[2] = kStride / 2;
    return p;
  }
};

// Packing beside the floor for it: the same number of bytes copied into a buffer allocated
// once. Slices of about 20 ms of CPU time each; the figures are times per picture.
void BM_PackNv12VsCopy(benchmark::State& state) {
  const CodedPicture picture;
  const std::vector<std::uint8_t> source(3'110'400, 16);
  std::vector<std::uint8_t> copy(source.size(), 0);
  // Each picture is packed into the memory of the one before, as the decoder does.
  std::vector<std::uint8_t> storage;
  auto pack = [&](std::int64_t n) {
    return quonvel::bench::timed_on_cpu([&] {
      for (std::int64_t i = 0; i < n; ++i) {
        auto frame = codec::pack_nv12(picture.view(), codec::CropRect{0, 0, 1920, 1080}, nullptr,
                                      std::move(storage));
        benchmark::DoNotOptimize(frame);
        if (frame) storage = std::move(frame->bytes);
      }
      return n;
    });
  };
  auto plain_copy = [&](std::int64_t n) {
    return quonvel::bench::timed_on_cpu([&] {
      for (std::int64_t i = 0; i < n; ++i) {
        std::memcpy(copy.data(), source.data(), source.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
      }
      return n;
    });
  };
  const std::int64_t packs = quonvel::bench::calls_for(pack, 0.02);
  const std::int64_t copies = quonvel::bench::calls_for(plain_copy, 0.02);
  quonvel::bench::PairedOptions options;
  options.rounds = 20;
  options.warm_up = false;  // calls_for warmed both sides up
  options.figure.time_per_item = true;
  quonvel::bench::run_paired(
      state, [&] { return pack(packs); }, [&] { return plain_copy(copies); }, options);
}

BENCHMARK(BM_DecodeVsLibavcodec)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackedDecodeVsDecode)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackNv12VsCopy)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!make_clip()) {
    std::fprintf(stderr, "could not make the 1080p test clip with ffmpeg\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
