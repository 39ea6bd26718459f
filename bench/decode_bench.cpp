// 1080p H.264 through our decoder (decode + tight NV12 packing) beside a bare libavcodec context
// with the same thread settings, and the packing alone beside a plain copy of the same bytes
// into a buffer allocated once. The decoder should keep at least 0.9 of bare libavcodec.
// Run it with repetitions and random interleaving (scripts/bench does) so that both sides see
// the same load; scripts/bench prints the median ratios. Only the decoding loop is timed on
// both sides: opening a decoder (ours first probes for a hardware device) and closing it are
// once per session, not per frame.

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

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_OurDecoder(benchmark::State& state) {
  std::int64_t frames = 0;
  double seconds = 0;
  for (auto _ : state) {
    auto decoder = codec::create_video_decoder(1920, 1080, 30, codec::VideoCodec::H264);
    if (!decoder) {
      state.SkipWithError(decoder.error().text.c_str());
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (const Bytes& unit : g_units) {
      (void)(*decoder)->feed(unit);
      auto frame = (*decoder)->pull();
      if (frame && *frame) ++frames;
      benchmark::DoNotOptimize(frame);
    }
    seconds += seconds_since(start);
  }
  state.counters["fps"] = frames / seconds;
}

void BM_RawLibavcodec(benchmark::State& state) {
  std::int64_t frames = 0;
  double seconds = 0;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  for (auto _ : state) {
    const AVCodec* impl = avcodec_find_decoder_by_name("h264");
    AVCodecContext* ctx = avcodec_alloc_context3(impl);
    codec::apply_low_delay_settings(ctx);
    if (avcodec_open2(ctx, impl, nullptr) < 0) {
      state.SkipWithError("avcodec_open2 failed");
      avcodec_free_context(&ctx);
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    for (const Bytes& unit : g_units) {
      av_new_packet(packet, static_cast<int>(unit.size()));
      std::memcpy(packet->data, unit.data(), unit.size());
      avcodec_send_packet(ctx, packet);
      av_packet_unref(packet);
      if (avcodec_receive_frame(ctx, frame) == 0) {
        ++frames;
        av_frame_unref(frame);
      }
    }
    seconds += seconds_since(start);
    avcodec_free_context(&ctx);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  state.counters["fps"] = frames / seconds;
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

void BM_PackNv12(benchmark::State& state) {
  const CodedPicture picture;
  for (auto _ : state) {
    auto frame = codec::pack_nv12(picture.view(), codec::CropRect{0, 0, 1920, 1080});
    benchmark::DoNotOptimize(frame);
  }
}

// The floor for packing: the same number of bytes copied into a buffer allocated once.
void BM_Memcpy(benchmark::State& state) {
  const std::vector<std::uint8_t> source(3'110'400, 16);
  std::vector<std::uint8_t> copy(source.size(), 0);
  for (auto _ : state) {
    std::memcpy(copy.data(), source.data(), source.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_RawLibavcodec)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OurDecoder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PackNv12)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
