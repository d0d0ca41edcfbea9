// The playback path's hot spots: the render callback per device buffer, and
// the conversion of a written Buffer beside a plain copy of its bytes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "latency_percentiles.h"
#include "playback/output_callback.h"
#include "playback/output_queue.h"
#include "playback/sample_bytes.h"

namespace orvane {
namespace {

constexpr std::size_t kBufferSamples = 1024;  // 512 stereo frames
constexpr std::size_t kOneMiB = 1 << 20;

// Each call of fill_output_buffer is timed alone; the queue is topped up
// between calls, outside the timing, so that the buffer is always full of
// audio. A consumed chunk goes back to the senders, and the next send, outside
// the timing, frees it.
void fill_from_chunks(benchmark::State& state, std::size_t chunk_samples) {
  auto [sender, receiver] = make_output_queue();
  const auto playing = std::make_shared<std::atomic<bool>>(true);
  OutputCallbackState callback{
      std::move(receiver), {}, playing, std::make_shared<std::atomic<std::uint64_t>>(0)};
  std::vector<float> device(kBufferSamples);
  bench::LatencyPercentiles percentiles(static_cast<std::size_t>(state.max_iterations));
  std::size_t available = 0;  // samples queued or pending
  for (auto _ : state) {
    while (available < kBufferSamples) {
      (void)sender.send(std::vector<float>(chunk_samples, 0.25f), *playing);
      available += chunk_samples;
    }
    const auto start = std::chrono::steady_clock::now();
    fill_output_buffer(callback, device.data(), device.size() * sizeof(float));
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(device.data());
    available -= kBufferSamples;
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    percentiles.add(end - start);
  }
  percentiles.report(state);
}

// Chunks as long as the buffer: one whole chunk per call.
void BM_FillOutputBuffer(benchmark::State& state) { fill_from_chunks(state, kBufferSamples); }
// Chunks of one and a half buffers: every call also goes through `pending`.
void BM_FillOutputBufferStraddling(benchmark::State& state) {
  fill_from_chunks(state, kBufferSamples * 3 / 2);
}
// One write of 10 s of 48 kHz stereo: it is `pending` for 937 buffers.
void BM_FillOutputBufferLongChunk(benchmark::State& state) { fill_from_chunks(state, 960000); }

BENCHMARK(BM_FillOutputBuffer)->UseManualTime()->Unit(benchmark::kNanosecond);
BENCHMARK(BM_FillOutputBufferStraddling)->UseManualTime()->Unit(benchmark::kNanosecond);
BENCHMARK(BM_FillOutputBufferLongChunk)->UseManualTime()->Unit(benchmark::kMicrosecond);

std::vector<std::uint8_t> random_bytes(std::size_t count) {
  std::mt19937 generator(42);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::uint8_t> bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(generator));
  return bytes;
}

// The reference: the same bytes copied into a new vector.
void BM_CopyBytes1MiB(benchmark::State& state) {
  const std::vector<std::uint8_t> bytes = random_bytes(kOneMiB);
  for (auto _ : state) {
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kOneMiB));
}

// A second reference: the int16 conversion's output alone (512 Ki floats,
// twice the input's bytes) as a new zero-filled vector, the least that any
// conversion into a new vector writes.
void BM_NewVector2MiB(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<float> samples(kOneMiB / sizeof(std::int16_t));
    benchmark::DoNotOptimize(samples.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kOneMiB));
}

void convert_1mib(benchmark::State& state,
                  std::vector<float> (*convert)(std::span<const std::uint8_t>)) {
  const std::vector<std::uint8_t> bytes = random_bytes(kOneMiB);
  for (auto _ : state) {
    std::vector<float> samples = convert(bytes);
    benchmark::DoNotOptimize(samples.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kOneMiB));
}

void BM_Int16BytesToSamples1MiB(benchmark::State& state) {
  convert_1mib(state, int16_bytes_to_samples);
}
void BM_Float32BytesToSamples1MiB(benchmark::State& state) {
  convert_1mib(state, float32_bytes_to_samples);
}

BENCHMARK(BM_CopyBytes1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewVector2MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Int16BytesToSamples1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Float32BytesToSamples1MiB)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane
