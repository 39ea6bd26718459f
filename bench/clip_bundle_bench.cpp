// Extracting a received clipboard bundle of many small entries, every one a top-level item
// (the case where finding "seen before" costs the most), beside the least any extraction must
// do: the same folders and one-byte files made by plain system calls (mkdirat; openat, write,
// close) with nothing read or checked. Most of both is the file system's work for each new
// name, which depends on the disk and the machine's load; the ratio shows what extracting adds.
// Prints the extraction's mean wall time at the end, with the CPU time spent in our own code
// (user) apart from the file system's (kernel).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/remove_tree.h"
#include "clipfiles/bundle_apply.h"
#include "paired.h"
#include "protocol/clip_bundle.h"

namespace {

namespace fs = std::filesystem;
namespace protocol = quonvel::protocol;

fs::path g_dir;
double g_seconds = 0, g_user = 0, g_kernel = 0;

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

// Makes the entries of write_archive's bundle straight away: a folder or a one-byte file each.
bool create_directly(const fs::path& folder, const std::vector<std::string>& names) {
  fs::create_directory(folder);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool ok = dir >= 0;
  for (std::size_t i = 0; ok && i < names.size(); ++i) {
    if (i % 10 == 0) {
      ok = ::mkdirat(dir, names[i].c_str(), 0700) == 0;
      continue;
    }
    const int fd = ::openat(dir, names[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ok = fd >= 0 && ::write(fd, "x", 1) == 1;
    if (fd >= 0) ::close(fd);
  }
  if (dir >= 0) ::close(dir);
  return ok;
}

void BM_ExtractVsCreateDirectly(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const fs::path archive = write_archive(count);
  const fs::path folder = g_dir / "out";
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) names.push_back(fmt::format("item{:07}", i));
  double seconds = 0, user = 0, kernel = 0;
  int runs = 0;
  bool failed = false;
  // Each side starts from an empty folder; removing the last side's tree is not timed.
  auto ours = [&] {
    (void)quonvel::base::remove_tree(folder);
    const CpuTimes cpu_start = cpu_now();
    const quonvel::bench::Measured m = quonvel::bench::timed([&] {
      auto tops = quonvel::clipfiles::extract_clip_bundle(archive, folder);
      failed |= !tops || tops->size() != static_cast<std::size_t>(count);
      return count;
    });
    const CpuTimes cpu_end = cpu_now();
    seconds += m.seconds;
    user += cpu_end.user - cpu_start.user;
    kernel += cpu_end.kernel - cpu_start.kernel;
    ++runs;
    return m;
  };
  auto directly = [&] {
    (void)quonvel::base::remove_tree(folder);
    return quonvel::bench::timed([&] {
      failed |= !create_directly(folder, names);
      return count;
    });
  };
  quonvel::bench::PairedOptions options;
  options.rounds = 6;
  options.warm_up = false;
  options.figure.time_per_item = true;
  quonvel::bench::run_paired(state, ours, directly, options);
  (void)quonvel::base::remove_tree(folder);
  fs::remove(archive);
  if (failed) {
    state.SkipWithError("extraction or direct creation failed");
    return;
  }
  if (runs > 0) {
    g_seconds = seconds / runs;
    g_user = user / runs;
    g_kernel = kernel / runs;
  }
}

// Removing a tree between the sides takes longer than making it, so three repetitions whatever
// scripts/bench asks of the other benchmarks, each of six rounds (three in each order): on a busy
// machine another program's burst of disk work lands on one side of a round, and with two rounds
// it moved a repetition's ratio by half (0.68 with a 47 % spread, 1.00 alone); the median of six
// leaves such a round out.
BENCHMARK(BM_ExtractVsCreateDirectly)->Arg(200'000)->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  g_dir = fs::temp_directory_path() / fmt::format("quonvel_clip_bench_{}", ::getpid());
  fs::create_directories(g_dir);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  (void)quonvel::base::remove_tree(g_dir);
  if (g_seconds > 0) {
    std::printf("200000 entries extracted in %.3f s wall, %.3f s user CPU, %.3f s kernel CPU\n",
                g_seconds, g_user, g_kernel);
  }
  return 0;
}
