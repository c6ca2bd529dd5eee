#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "runtime/allocator_tuning.h"

namespace zelk::bench {

// A folder of its own for one benchmark's files, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelk-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Console output as usual, and the time per iteration of every run kept by
// name, so that main can print each figure beside its baseline. With
// --benchmark_repetitions each side is the median of its repetitions, which
// a stray slow one does not move.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        per_iteration_[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Prints "name: x.xx times the baseline" for each pair that ran, and says
  // so for a pair that did not (filtered out, or a name that matches no run),
  // so that a promised ratio never goes missing unseen.
  void print_ratios(const std::vector<std::pair<std::string, std::string>>& pairs) const {
    if (per_iteration_.empty()) return;  // nothing ran (a listing, say)
    std::printf("\n");
    for (const auto& [name, baseline] : pairs) {
      auto a = per_iteration_.find(name);
      auto b = per_iteration_.find(baseline);
      if (a == per_iteration_.end() || b == per_iteration_.end()) {
        std::printf("%-40s no ratio: %s did not run\n", name.c_str(),
                    a == per_iteration_.end() ? name.c_str() : baseline.c_str());
        continue;
      }
      const double base = median(b->second);
      if (base <= 0) continue;
      std::printf("%-40s %8.2f x %s\n", name.c_str(), median(a->second) / base, baseline.c_str());
    }
  }

 private:
  static double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    return n % 2 == 1 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  }

  std::map<std::string, std::vector<double>> per_iteration_;
};

// Runs the registered benchmarks and prints the ratios of `pairs`.
inline int run_with_ratios(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs) {
  keep_freed_memory_for_reuse();  // as the program's start does
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios(pairs);
  benchmark::Shutdown();
  return 0;
}

}  // namespace zelk::bench
