#pragma once
// For the benchmark programs that are not Google Benchmark loops (a session set up once, then
// measured several times): their figures go to the file scripts/bench names with
// --benchmark_out=PATH, in the shape of Google Benchmark's JSON output (one "iteration" run per
// repetition, the figures as its counters), so scripts/bench-summary reads every program alike.
// --benchmark_repetitions=N says how often to repeat, --benchmark_filter=REGEX which of a
// program's measurements run (all when not given); other Google Benchmark flags are passed over.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quonvel::bench {

class FigureFile {
 public:
  FigureFile(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
      const std::string_view a = argv[i];
      if (a.starts_with("--benchmark_out=")) path_ = a.substr(16);
      if (a.starts_with("--benchmark_repetitions=")) {
        repetitions_ = std::max(1, std::atoi(argv[i] + 24));
      }
      if (a.starts_with("--benchmark_filter=")) filter_ = a.substr(19);
    }
  }
  FigureFile(const FigureFile&) = delete;
  FigureFile& operator=(const FigureFile&) = delete;
  ~FigureFile() { write(); }

  int repetitions() const { return repetitions_; }

  // Whether the measurement `name` is to run: --benchmark_filter's pattern is found in it.
  bool wanted(const std::string& name) const {
    return filter_.empty() || std::regex_search(name, std::regex(filter_));
  }

  // One repetition's figures of the measurement `name`.
  void add(std::string name, std::map<std::string, double> figures) {
    runs_.emplace_back(std::move(name), std::move(figures));
  }

 private:
  void write() const {
    if (path_.empty()) return;
    std::FILE* f = std::fopen(path_.c_str(), "w");
    if (f == nullptr) return;
    std::fprintf(f, "{\n  \"benchmarks\": [");
    for (std::size_t i = 0; i < runs_.size(); ++i) {
      const auto& [name, figures] = runs_[i];
      std::fprintf(f,
                   "%s\n    {\"name\": \"%s\", \"run_name\": \"%s\", \"run_type\": \"iteration\"",
                   i ? "," : "", name.c_str(), name.c_str());
      for (const auto& [key, value] : figures)
        std::fprintf(f, ", \"%s\": %.6g", key.c_str(), value);
      std::fprintf(f, "}");
    }
    std::fprintf(f, "\n  ]\n}\n");
    std::fclose(f);
  }

  std::string path_;
  std::string filter_;
  int repetitions_ = 1;
  std::vector<std::pair<std::string, std::map<std::string, double>>> runs_;
};

// The median time of `passes` calls of `pass`, in microseconds, after `warm_up` calls unmeasured.
inline double median_us(int warm_up, int passes, const std::function<void()>& pass) {
  for (int i = 0; i < warm_up; ++i) pass();
  std::vector<double> t;
  for (int i = 0; i < passes; ++i) {
    const auto a = std::chrono::steady_clock::now();
    pass();
    t.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace quonvel::bench
