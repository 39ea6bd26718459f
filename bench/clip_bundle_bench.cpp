// Extracting a received clipboard bundle of many small entries, every one a top-level item
// (the case where finding "seen before" costs the most). Prints the time for 200,000 entries
// at the end: wall time, and the CPU time spent in our own code (user) apart from the file
// system's (kernel), which depends on the disk and the machine's load. It should stay under a
// second on an idle machine with an ordinary disk; the user part is what the extraction code
// itself costs.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/remove_tree.h"
#include "clipfiles/bundle_apply.h"
#include "protocol/clip_bundle.h"

namespace {

namespace fs = std::filesystem;
namespace protocol = quonvel::protocol;

fs::path g_dir;
double g_seconds_200k = 0, g_user_200k = 0, g_kernel_200k = 0;

struct CpuTimes {
  double user = 0, kernel = 0;
};

CpuTimes cpu_now() {
  struct rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {secs(u.ru_utime), secs(u.ru_stime)};
}

// A bundle of `count` top-level entries: every tenth a folder, the others files of one byte.
fs::path write_archive(int count) {
  std::vector<protocol::ClipBundleEntry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  std::string contents;
  for (int i = 0; i < count; ++i) {
    bool folder = i % 10 == 0;
    entries.push_back({folder, fmt::format("item{:07}", i), folder ? 0u : 1u});
    if (!folder) contents.push_back('x');
  }
  protocol::Bytes bytes = protocol::encode_clip_bundle_header(entries);
  bytes.insert(bytes.end(), contents.begin(), contents.end());
  fs::path archive = g_dir / fmt::format("{}.qvf", count);
  (void)quonvel::base::write_private_file(
      archive, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return archive;
}

void BM_ExtractTopLevelEntries(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const fs::path archive = write_archive(count);
  const fs::path folder = g_dir / "out";
  double seconds = 0, user = 0, kernel = 0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    (void)quonvel::base::remove_tree(folder);
    const auto start = std::chrono::steady_clock::now();
    const CpuTimes cpu_start = cpu_now();
    auto tops = quonvel::clipfiles::extract_clip_bundle(archive, folder);
    const CpuTimes cpu_end = cpu_now();
    user += cpu_end.user - cpu_start.user;
    kernel += cpu_end.kernel - cpu_start.kernel;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    ++runs;
    if (!tops || tops->size() != static_cast<std::size_t>(count)) {
      state.SkipWithError("extraction failed");
      break;
    }
  }
  (void)quonvel::base::remove_tree(folder);
  fs::remove(archive);
  if (runs > 0) {
    state.counters["entries/s"] = count * runs / seconds;
    if (count == 200'000) {
      g_seconds_200k = seconds / static_cast<double>(runs);
      g_user_200k = user / static_cast<double>(runs);
      g_kernel_200k = kernel / static_cast<double>(runs);
    }
  }
}

BENCHMARK(BM_ExtractTopLevelEntries)
    ->Arg(40'000)
    ->Arg(200'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    // Removing the extracted folder between runs takes far longer than extracting it, so three
    // runs, whatever scripts/bench asks of the other benchmarks.
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  g_dir = fs::temp_directory_path() / fmt::format("quonvel_clip_bench_{}", ::getpid());
  fs::create_directories(g_dir);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  (void)quonvel::base::remove_tree(g_dir);
  if (g_seconds_200k > 0) {
    std::printf(
        "200000 entries extracted in %.3f s wall (%s), %.3f s user CPU, %.3f s kernel CPU\n",
        g_seconds_200k, g_seconds_200k < 1.0 ? "under a second" : "over a second", g_user_200k,
        g_kernel_200k);
  }
  return 0;
}
