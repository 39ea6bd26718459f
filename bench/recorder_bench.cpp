// Writing a recording: 1080p access units turned into samples and written as a part file
// (fragments, final index, retyping, fsync) beside a plain sequential write() of the same access
// units into a file that is then fsynced. Prints the throughput ratio at the end; the part
// writer should stay close to the raw write (ratio near 1).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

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
std::vector<rec::Bytes> g_units;
fs::path g_dir;
double g_part_bytes_per_s = 0;
double g_raw_bytes_per_s = 0;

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

std::uint64_t total_bytes() {
  std::uint64_t n = 0;
  for (const auto& u : g_units) n += u.size();
  return n * kRepeats;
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
      for (const auto& unit : g_units) {
        const auto au = rec::scan_access_unit(unit);
        const rec::Bytes sample = rec::testing::to_sample(au);
        if (!rec::add_sample(*w, sample, au.has_idr, t, 3000)) state.SkipWithError("write failed");
        t += 3000;
      }
    }
    if (!rec::close_part_file(*w, meta)) state.SkipWithError("close failed");
    seconds += seconds_since(start);
    ++runs;
  }
  fs::remove(file);
  g_part_bytes_per_s = static_cast<double>(total_bytes()) * runs / seconds;
  state.counters["MB/s"] = g_part_bytes_per_s / 1e6;
}

void BM_RawSequentialWrite(benchmark::State& state) {
  const fs::path file = g_dir / "raw.bin";
  double seconds = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    fs::remove(file);
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    for (int r = 0; r < kRepeats; ++r) {
      for (const auto& unit : g_units) {
        if (::write(fd, unit.data(), unit.size()) != static_cast<ssize_t>(unit.size())) {
          state.SkipWithError("write failed");
        }
      }
    }
    ::fsync(fd);
    ::close(fd);
    seconds += seconds_since(start);
    ++runs;
  }
  fs::remove(file);
  g_raw_bytes_per_s = static_cast<double>(total_bytes()) * runs / seconds;
  state.counters["MB/s"] = g_raw_bytes_per_s / 1e6;
}

BENCHMARK(BM_RawSequentialWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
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
  if (g_part_bytes_per_s > 0 && g_raw_bytes_per_s > 0) {
    std::printf("1080p part writing %.1f MB/s, raw sequential write %.1f MB/s, ratio %.3f\n",
                g_part_bytes_per_s / 1e6, g_raw_bytes_per_s / 1e6,
                g_part_bytes_per_s / g_raw_bytes_per_s);
  }
  return 0;
}
