// The capture worker's conversion of one chunk into delivered bytes, beside
// a plain copy of the same floats into a new vector.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bench_results.h"
#include "bench_table.h"
#include "sample_encoding.h"

namespace orvane {
namespace {

// Speech-like levels with some samples past full scale, as a hot microphone gives.
std::vector<float> chunk(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = 1.2f * std::sin(static_cast<float>(i) * 0.0123f) *
                 std::cos(static_cast<float>(i) * 0.0007f);
  }
  return samples;
}

// Times convert on one chunk of state.range(0) samples.
template <typename Convert>
void measure(benchmark::State& state, Convert convert) {
  const auto samples = chunk(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto converted = convert(samples);
    benchmark::DoNotOptimize(converted.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_EncodeInt16(benchmark::State& state) {
  measure(state, [](std::span<const float> samples) {
    return encode_samples(samples, SampleFormat::Int16);
  });
}

void BM_EncodeFloat32(benchmark::State& state) {
  measure(state, [](std::span<const float> samples) {
    return encode_samples(samples, SampleFormat::Float32);
  });
}

// The reference: the same floats memcpy'd into a new vector.
void BM_PlainCopy(benchmark::State& state) {
  measure(state, [](std::span<const float> samples) {
    std::vector<float> copy(samples.size());
    std::memcpy(copy.data(), samples.data(), samples.size_bytes());
    return copy;
  });
}

BENCHMARK(BM_EncodeInt16)->Arg(1600)->Arg(16000);
BENCHMARK(BM_EncodeFloat32)->Arg(1600)->Arg(16000);
BENCHMARK(BM_PlainCopy)->Arg(1600)->Arg(16000);

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
  using namespace orvane::bench;
  const BenchResults results = run_benchmarks(argc, argv);
  for (const char* samples : {"1600", "16000"}) {
    const auto copy = results.real_time_us(std::string("BM_PlainCopy/") + samples);
    for (const auto& [name, format] :
         {std::pair{"BM_EncodeInt16/", "int16"}, std::pair{"BM_EncodeFloat32/", "float32"}}) {
      const auto encode = results.real_time_us(name + std::string(samples));
      if (!encode || !copy) continue;
      append_row({"capture_convert_bench",
                  std::string("conversion of a ") + samples + "-sample chunk to " + format, *encode,
                  "us", "the floats copied into a new vector: " + figure_text(*copy, "us"), "",
                  std::nullopt});
    }
  }
}
