// Runs a benchmark program's benchmarks with their usual output (the console,
// or whatever --benchmark_format asks for) and keeps every run, so that the
// program's main can set a figure beside its reference once both have run:
//
//   int main(int argc, char** argv) {
//     const auto results = orvane::bench::run_benchmarks(argc, argv);
//     if (auto p = results.counter("BM_Thing", "p999_us")) append_row({...});
//   }
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::bench {

class BenchResults {
 public:
  using Run = benchmark::BenchmarkReporter::Run;

  // Keeps the first repetition of each benchmark, replaced by the median
  // when the runs were repeated; failed runs are left out.
  void add(const Run& run) {
    if (run.error_occurred) return;
    const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
    if (run.run_type == Run::RT_Aggregate && !median) return;
    std::string key = run.run_name.function_name;
    if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
    auto [at, inserted] = runs_.try_emplace(std::move(key), run);
    if (!inserted && median) at->second = run;
  }

  // `name` is the function name, with "/args" for a benchmark with
  // arguments ("BM_Wake/1000"). nullptr: it did not run (filtered out, or
  // it failed).
  const Run* find(std::string_view name) const {
    const auto at = runs_.find(name);
    return at == runs_.end() ? nullptr : &at->second;
  }

  std::optional<double> counter(std::string_view name, const std::string& counter) const {
    const Run* run = find(name);
    if (run == nullptr) return std::nullopt;
    const auto at = run->counters.find(counter);
    if (at == run->counters.end()) return std::nullopt;
    return at->second.value;
  }

  // Real time per iteration, in microseconds.
  std::optional<double> real_time_us(std::string_view name) const {
    const Run* run = find(name);
    if (run == nullptr) return std::nullopt;
    return run->GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run->time_unit) * 1e6;
  }

 private:
  std::map<std::string, Run, std::less<>> runs_;
};

// Hands every report to the display reporter the flags choose, and keeps
// the runs.
class RecordingReporter final : public benchmark::BenchmarkReporter {
 public:
  explicit RecordingReporter(BenchResults& results)
      : results_(results), display_(benchmark::CreateDefaultDisplayReporter()) {}

  bool ReportContext(const Context& context) override { return display_->ReportContext(context); }

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) results_.add(run);
    display_->ReportRuns(runs);
  }

  void Finalize() override { display_->Finalize(); }

 private:
  BenchResults& results_;
  std::unique_ptr<benchmark::BenchmarkReporter> display_;
};

// What benchmark_main does, returning the runs.
inline BenchResults run_benchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) std::exit(1);
  BenchResults results;
  RecordingReporter reporter(results);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return results;
}

}  // namespace orvane::bench
