// Per-call times collected by a benchmark loop, reported as percentiles.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace orvane::bench {

class LatencyPercentiles {
 public:
  explicit LatencyPercentiles(std::size_t expected = 1 << 20) { samples_.reserve(expected); }

  void add(std::chrono::nanoseconds elapsed) { samples_.push_back(double(elapsed.count())); }

  // Sets counters p50_us, p99_us and p999_us (microseconds per call), their
  // names after `prefix`.
  void report(benchmark::State& state, const std::string& prefix = "") {
    if (samples_.empty()) return;
    std::sort(samples_.begin(), samples_.end());
    const auto at = [&](double q) {
      const auto index = static_cast<std::size_t>(q * double(samples_.size() - 1));
      return samples_[index] / 1000.0;
    };
    state.counters[prefix + "p50_us"] = at(0.5);
    state.counters[prefix + "p99_us"] = at(0.99);
    state.counters[prefix + "p999_us"] = at(0.999);
  }

 private:
  std::vector<double> samples_;
};

// Times one call of `body` per benchmark iteration.
template <typename Body>
void time_each_call(benchmark::State& state, Body body) {
  LatencyPercentiles percentiles;
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    body();
    percentiles.add(std::chrono::steady_clock::now() - began);
  }
  percentiles.report(state);
}

}  // namespace orvane::bench
