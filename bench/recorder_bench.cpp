// Writing a recording: the samples of 1080p access units (converted beforehand, as the recorder
// thread hands them over) written as a part file (fragments, final index, retyping, fsync)
// beside the best plain write of the same sample bytes: large write() calls into a file that is
// then fsynced. The part writer should keep at least 0.9 of the plain write's throughput;
// scripts/bench prints the median ratio of interleaved repetitions.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "recorder/h264.h"
#include "recorder/part_writer.h"
#include "recorder/testing/tools.h"

namespace {

namespace rec = quonvel::recorder;
namespace fs = std::filesystem;

constexpr int kSourceFrames = 60;
constexpr int kRepeats = 5;  // 300 frames, 10 s of video per run
constexpr std::size_t kPlainChunk = 4 << 20;
std::vector<rec::Bytes> g_units;
fs::path g_dir;

bool make_clip(const fs::path& dir) {
  auto stream =
      rec::testing::make_h264_stream(dir / "bench.h264", "1920x1080", kSourceFrames, {"-g", "30"});
  if (!stream) return false;
  g_units = rec::testing::split_access_units(*stream);
  return g_units.size() == kSourceFrames;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Sample {
  rec::Bytes bytes;
  bool key = false;
};

// The access units as the recorder thread hands them to the writer.
std::vector<Sample> samples() {
  std::vector<Sample> out;
  for (const auto& unit : g_units) {
    const auto au = rec::scan_access_unit(unit);
    out.push_back({rec::testing::to_sample(au), au.has_idr});
  }
  return out;
}

// The samples of one run, back to back: what the part file's media data holds.
rec::Bytes all_samples() {
  rec::Bytes out;
  const std::vector<Sample> one = samples();
  for (int r = 0; r < kRepeats; ++r) {
    for (const Sample& s : one) out.insert(out.end(), s.bytes.begin(), s.bytes.end());
  }
  return out;
}

void BM_WritePart(benchmark::State& state) {
  const auto scan = rec::scan_access_unit(g_units[0]);
  const auto sps = rec::parse_sps(*scan.sps);
  const rec::VideoTrackConfig track{.avcc = *rec::build_avcc_record(*scan.sps, *scan.pps, *sps),
                                    .width = sps->width,
                                    .height = sps->height};
  const rec::RecordingMetadata meta =
      rec::build_recording_metadata({}, {}, std::nullopt, std::nullopt, 1);
  const fs::path file = g_dir / "part.mp4";
  const std::uint64_t bytes = all_samples().size();
  const std::vector<Sample> ready = samples();
  double seconds = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    fs::remove(file);
    const auto start = std::chrono::steady_clock::now();
    auto w = rec::open_part_file(file, track, 0, meta);
    if (!w) {
      state.SkipWithError(w.error().message().c_str());
      return;
    }
    std::uint64_t t = 0;
    for (int r = 0; r < kRepeats; ++r) {
      for (const Sample& s : ready) {
        if (!rec::add_sample(*w, s.bytes, s.key, t, 3000)) state.SkipWithError("write failed");
        t += 3000;
      }
    }
    if (!rec::close_part_file(*w, meta)) state.SkipWithError("close failed");
    seconds += seconds_since(start);
    ++runs;
  }
  fs::remove(file);
  state.counters["MB/s"] = static_cast<double>(bytes) * runs / seconds / 1e6;
}

void BM_PlainWrite(benchmark::State& state) {
  const fs::path file = g_dir / "plain.bin";
  const rec::Bytes bytes = all_samples();
  double seconds = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    fs::remove(file);
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    for (std::size_t at = 0; at < bytes.size(); at += kPlainChunk) {
      const std::size_t n = std::min(kPlainChunk, bytes.size() - at);
      if (::write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) {
        state.SkipWithError("write failed");
      }
    }
    ::fsync(fd);
    ::close(fd);
    seconds += seconds_since(start);
    ++runs;
  }
  fs::remove(file);
  state.counters["MB/s"] = static_cast<double>(bytes.size()) * runs / seconds / 1e6;
}

BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WritePart)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  rec::testing::TempDir dir;
  g_dir = dir.path();
  if (!make_clip(g_dir)) {
    std::fprintf(stderr, "could not make the 1080p test clip with ffmpeg\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
