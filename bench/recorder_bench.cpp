// Writing a recording: the samples of 1080p access units (converted beforehand, as the recorder
// thread hands them over) written as a part file (fragments, final index, retyping, fsync)
// beside the best plain write of the same sample bytes: large write() calls into a file that is
// then fsynced. The part writer should keep at least 0.95 of the plain write's throughput. The
// two run in alternation (paired.h), so that both see the same load on a busy machine and disk;
// scripts/bench prints the median ratio.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "paired.h"
#include "recorder/h264.h"
#include "recorder/part_writer.h"
#include "recorder/testing/tools.h"

namespace {

namespace rec = quonvel::recorder;
namespace fs = std::filesystem;
namespace bench = quonvel::bench;
using bench::Measured;

constexpr int kSourceFrames = 60;
// 300 frames, 10 s of video per file, the same bytes for both sides.
constexpr int kRepeats = 5;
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

// One part file of the ready samples, timed from opening it to closing its descriptor (the
// flushes included).
class PartWrite {
 public:
  PartWrite()
      : scan_(rec::scan_access_unit(g_units[0])),
        sps_(*rec::parse_sps(*scan_.sps)),
        track_{.avcc = *rec::build_avcc_record(*scan_.sps, *scan_.pps, sps_),
               .width = sps_.width,
               .height = sps_.height},
        meta_(rec::build_recording_metadata({}, {}, std::nullopt, std::nullopt, 1)),
        bytes_(all_samples().size()),
        ready_(samples()) {}
  ~PartWrite() { fs::remove(file_); }

  Measured operator()() {
    fs::remove(file_);
    // Each sample in memory of its own, handed over as the recorder thread hands over the
    // samples it converted.
    std::vector<Sample> handed;
    handed.reserve(ready_.size() * kRepeats);
    for (int r = 0; r < kRepeats; ++r) handed.insert(handed.end(), ready_.begin(), ready_.end());
    const auto start = std::chrono::steady_clock::now();
    auto w = rec::open_part_file(file_, track_, 0, meta_);
    if (!w) return {};
    std::uint64_t t = 0;
    for (Sample& s : handed) {
      if (!rec::add_sample(*w, std::move(s.bytes), s.key, t, 3000)) return {};
      t += 3000;
    }
    if (!rec::close_part_file(*w, meta_)) return {};
    w->file = rec::UniqueFd();  // closed inside the time, as the plain write's file is
    return {static_cast<double>(bytes_), bench::seconds_since(start)};
  }

 private:
  const fs::path file_ = g_dir / "part.mp4";
  rec::AccessUnitScan scan_;
  rec::SpsInfo sps_;
  rec::VideoTrackConfig track_;
  rec::RecordingMetadata meta_;
  std::uint64_t bytes_;
  std::vector<Sample> ready_;
};

// The same sample bytes in large write() calls, then fsync.
class PlainWrite {
 public:
  ~PlainWrite() { fs::remove(file_); }

  Measured operator()() {
    fs::remove(file_);
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    bool ok = true;
    for (std::size_t at = 0; at < bytes_.size(); at += kPlainChunk) {
      const std::size_t n = std::min(kPlainChunk, bytes_.size() - at);
      if (::write(fd, bytes_.data() + at, n) != static_cast<ssize_t>(n)) ok = false;
    }
    ::fsync(fd);
    ::close(fd);
    if (!ok) return {};
    return {static_cast<double>(bytes_.size()), bench::seconds_since(start)};
  }

 private:
  const fs::path file_ = g_dir / "plain.bin";
  const rec::Bytes bytes_ = all_samples();
};

// MB/s of the part writer beside the plain write, one file each per round.
void BM_PartVsPlainWrite(benchmark::State& state) {
  PartWrite part;
  PlainWrite plain;
  bench::PairedOptions options;
  options.rounds = 16;
  options.figure.scale = 1e-6;  // MB/s
  bench::run_paired(state, part, plain, options);
}
BENCHMARK(BM_PartVsPlainWrite)->Iterations(1)->Unit(benchmark::kMillisecond);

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
