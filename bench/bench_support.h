#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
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

// Kilobytes of the process's resident memory: now (field "VmRSS"), or at its
// peak since the last reset_peak_rss() ("VmHWM"); 0 where the system does
// not say.
inline std::int64_t status_kb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  }
  return 0;
}
// Starts the peak (VmHWM) again from what is resident now.
inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The machine's load over the last minute (/proc/loadavg); 0 where the
// system does not say. Printed beside each figure: on a shared machine a
// figure means little without it.
inline double load_average() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return in ? load : 0;
}

// The middle of `values` (the mean of the two middle ones for an even count);
// 0 for none.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// What every measured repetition of every run gave, by the run's full name
// (as the console prints it: "/1/iterations:10/repeats:5" and all), read as
// medians over the repetitions, which a stray slow one does not move.
// A figure that was promised but never measured is printed as such and
// remembered, so that the program can fail: a misspelt name must not pass
// for a missing line nobody notices. Where only some benchmarks were asked
// for (`every_benchmark` false), a figure without its runs is left out.
class Measurements {
 public:
  explicit Measurements(bool every_benchmark) : every_benchmark_(every_benchmark) {}

  void add(const benchmark::BenchmarkReporter::Run& run) {
    if (run.run_type != benchmark::BenchmarkReporter::Run::RT_Iteration || run.error_occurred ||
        run.iterations <= 0) {
      return;
    }
    Repetitions& r = runs_[run.benchmark_name()];
    // In seconds, whatever unit each benchmark prints in: a ratio of two
    // runs in different units must not be off by a thousand.
    r.seconds.push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
    r.cpu_seconds.push_back(run.cpu_accumulated_time / static_cast<double>(run.iterations));
    r.loads.push_back(load_average());
    for (const auto& [counter, value] : run.counters) r.counters[counter].push_back(value.value);
  }

  // Seconds per iteration, the median over the repetitions of `name`.
  std::optional<double> seconds(const std::string& name) const {
    auto it = runs_.find(name);
    if (it == runs_.end()) return std::nullopt;
    return median(it->second.seconds);
  }
  // CPU seconds per iteration, the median over the repetitions of `name`: the
  // benchmark's thread's, or the whole process's where the benchmark
  // measures that (MeasureProcessCPUTime).
  std::optional<double> cpu_seconds(const std::string& name) const {
    auto it = runs_.find(name);
    if (it == runs_.end()) return std::nullopt;
    return median(it->second.cpu_seconds);
  }
  // The machine's load when the repetitions of `name` ended, their median.
  std::optional<double> load(const std::string& name) const {
    auto it = runs_.find(name);
    if (it == runs_.end()) return std::nullopt;
    return median(it->second.loads);
  }
  // How far the repetitions of `name` spread around their median: (largest
  // - smallest) / median of the wall times.
  double spread(const std::string& name) const {
    auto it = runs_.find(name);
    if (it == runs_.end() || it->second.seconds.empty()) return 0;
    const auto& v = it->second.seconds;
    const double mid = median(v);
    if (mid <= 0) return 0;
    return (*std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end())) / mid;
  }

  // The median of counter `counter` over the repetitions of `name`.
  std::optional<double> counter(const std::string& name, const std::string& counter) const {
    auto it = runs_.find(name);
    if (it == runs_.end()) return std::nullopt;
    auto c = it->second.counters.find(counter);
    if (c == it->second.counters.end()) return std::nullopt;
    return median(c->second);
  }
  // How many repetitions of `name` were measured.
  std::size_t repetitions(const std::string& name) const {
    auto it = runs_.find(name);
    return it == runs_.end() ? 0 : it->second.seconds.size();
  }

  // Prints that the line `label` promised could not be printed for want of
  // the run `name`.
  void missing(const std::string& label, const std::string& name) {
    if (!every_benchmark_) return;
    std::printf("%-40s not measured: no run named %s\n", label.c_str(), name.c_str());
    ++missing_;
  }
  int missing_count() const { return missing_; }

  // Prints "name: x.xx times the baseline" from the medians of both, by wall
  // time and by CPU time, with the load the repetitions ran at. Where the
  // two ratios differ by more than the repetitions' spread (a ratio mostly
  // of who was scheduled, or of work on threads the CPU time does not
  // count), says so.
  void print_ratio(const std::string& name, const std::string& baseline) {
    const auto a = seconds(name);
    const auto b = seconds(baseline);
    if (!a) return missing(name, name);
    if (!b || *b <= 0) return missing(name, baseline);
    const double wall = *a / *b;
    const auto cpu_a = cpu_seconds(name);
    const auto cpu_b = cpu_seconds(baseline);
    const double cpu = cpu_a && cpu_b && *cpu_b > 0 ? *cpu_a / *cpu_b : 0;
    const double spread_share = spread(name) + spread(baseline);
    std::printf("%-40s %8.2f x %s wall, %.2f x CPU (medians of %zu and %zu, spread %.0f%%, load %.1f)\n",
                name.c_str(), wall, baseline.c_str(), cpu, repetitions(name), repetitions(baseline),
                spread_share * 100, std::max(load(name).value_or(0), load(baseline).value_or(0)));
    if (cpu > 0 && std::abs(wall - cpu) > spread_share * wall) {
      std::printf("%-40s wall and CPU ratios differ by more than the spread\n", "");
    }
  }

 private:
  struct Repetitions {
    std::vector<double> seconds;
    std::vector<double> cpu_seconds;
    std::vector<double> loads;
    std::map<std::string, std::vector<double>> counters;
  };
  const bool every_benchmark_;
  std::map<std::string, Repetitions> runs_;
  int missing_ = 0;
};

// Console output as usual, and every run kept in `measurements`.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(Measurements& measurements) : measurements_(measurements) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) measurements_.add(run);
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  Measurements& measurements_;
};

// Lines of a program's own, printed after the ratios from the same medians.
using MoreLines = std::function<void(Measurements&)>;

// The repetitions of a benchmark that does not set its own, unless the
// command line says otherwise: an odd number, so that the median is one of
// them.
inline constexpr int kDefaultRepetitions = 5;

// Runs the registered benchmarks and prints the ratios of `pairs` (and then
// `more`), each from the medians of the repetitions of both sides (a
// benchmark's full name carries its "/repeats:N" when it sets its own).
// Unless the command line says otherwise, every benchmark runs
// kDefaultRepetitions times and the repetitions are interleaved in a random
// order, so that a machine that gets busier during the run slows both sides
// of a ratio alike. Fails when a promised line could not be printed while
// every benchmark was run: its name is that of no run.
inline int run_with_ratios(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs,
                           const MoreLines& more = {}) {
  keep_freed_memory_for_reuse();  // as the program's start does
  std::vector<char*> args(argv, argv + argc);
  std::vector<std::string> defaults;
  const auto by_default = [&](const std::string& flag, const std::string& value) {
    const auto given = [&](const char* a) { return std::strncmp(a, flag.c_str(), flag.size()) == 0; };
    if (std::none_of(args.begin(), args.end(), given)) defaults.push_back(flag + "=" + value);
  };
  by_default("--benchmark_enable_random_interleaving", "true");
  by_default("--benchmark_repetitions", std::to_string(kDefaultRepetitions));
  for (std::string& flag : defaults) args.insert(args.begin() + (args.empty() ? 0 : 1), flag.data());
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  const std::string filter = benchmark::GetBenchmarkFilter();
  const bool every_benchmark = filter.empty() || filter == "." || filter == "all";
  Measurements measurements(every_benchmark);
  RatioReporter reporter(measurements);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  for (const auto& [name, baseline] : pairs) measurements.print_ratio(name, baseline);
  if (more) more(measurements);
  benchmark::Shutdown();
  if (every_benchmark && measurements.missing_count() > 0) {
    std::fprintf(stderr, "%d promised figure(s) not measured\n", measurements.missing_count());
    return 1;
  }
  return 0;
}

}  // namespace zelk::bench
