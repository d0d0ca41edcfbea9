// The playback path's hot spots: the render callback per device buffer, and
// the conversion of a written Buffer beside a plain copy of its bytes.
// Headline: the worst buffer of the render callback, 512-frame stereo, with
// writes of 1 s, 10 s and 60 s (target under 20 us), beside a plain copy of
// one buffer from a long chunk and beside the copy of a chunk's rest that
// the callback made on its first buffer before chunks were played in place.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "bench_results.h"
#include "bench_table.h"
#include "latency_percentiles.h"
#include "playback/output_callbacks.h"
#include "playback/output_queue.h"
#include "sample_decoding.h"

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

constexpr std::size_t kRate = 48000;
constexpr std::size_t kStereo = 2;
constexpr int kRounds = 5;

std::size_t chunk_samples_of(const benchmark::State& state) {
  return static_cast<std::size_t>(state.range(0)) * kRate * kStereo;
}

// Buffers per round: three chunks, and at least 30 s of audio.
std::size_t buffers_per_round(std::size_t chunk_samples) {
  return std::max(3 * chunk_samples, 30 * kRate * kStereo) / kBufferSamples;
}

// Runs `round` kRounds times; each returns the time of each of its calls, in
// the same sequence every round. A buffer's time is the least of its rounds,
// so that what the machine does meanwhile (a preemption, an interrupt) does
// not count unless it hits that buffer in every round; worst_us is the
// slowest buffer so taken, worst_any_us the slowest single call.
// Percentiles are over every call.
template <typename Round>
void worst_of_rounds(benchmark::State& state, Round round) {
  for (auto _ : state) {
    bench::LatencyPercentiles percentiles;
    std::vector<double> least;
    double worst_any = 0;
    for (int r = 0; r < kRounds; ++r) {
      const std::vector<double> times = round();
      if (least.empty()) least.assign(times.size(), times.empty() ? 0 : times.front());
      for (std::size_t i = 0; i < times.size(); ++i) {
        least[i] = std::min(least[i], times[i]);
        worst_any = std::max(worst_any, times[i]);
        percentiles.add(std::chrono::nanoseconds(static_cast<std::int64_t>(times[i])));
      }
    }
    state.counters["worst_us"] = *std::max_element(least.begin(), least.end()) / 1000.0;
    state.counters["worst_any_us"] = worst_any / 1000.0;
    percentiles.report(state);
  }
}

template <typename Body>
double timed_ns(Body body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return double(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
}

// Writes of range(0) seconds of 48 kHz stereo, each timed call one 512-frame
// buffer; the next chunk is queued between calls, outside the timing.
void BM_RenderWorstBuffer(benchmark::State& state) {
  const std::size_t chunk_samples = chunk_samples_of(state);
  worst_of_rounds(state, [&] {
    auto [sender, receiver] = make_output_queue();
    const auto playing = std::make_shared<std::atomic<bool>>(true);
    OutputCallbackState callback{
        std::move(receiver), {}, playing, std::make_shared<std::atomic<std::uint64_t>>(0)};
    std::vector<float> device(kBufferSamples);
    std::size_t available = 0;
    std::vector<double> times;
    for (std::size_t b = buffers_per_round(chunk_samples); b > 0; --b) {
      while (available < 2 * kBufferSamples) {
        (void)sender.send(std::vector<float>(chunk_samples, 0.25f), *playing);
        available += chunk_samples;
      }
      times.push_back(timed_ns(
          [&] { fill_output_buffer(callback, device.data(), kBufferSamples * sizeof(float)); }));
      benchmark::DoNotOptimize(device.data());
      available -= kBufferSamples;
    }
    return times;
  });
}

// The reference: a plain copy of one buffer per call, walking through a
// chunk of the same length as the callback does.
void BM_PlainCopyWorstBuffer(benchmark::State& state) {
  const std::size_t chunk_samples = chunk_samples_of(state);
  const std::vector<float> chunk(chunk_samples, 0.25f);
  worst_of_rounds(state, [&] {
    std::vector<float> device(kBufferSamples);
    std::size_t position = 0;
    std::vector<double> times;
    for (std::size_t b = buffers_per_round(chunk_samples); b > 0; --b) {
      if (position + kBufferSamples > chunk_samples) position = 0;
      times.push_back(timed_ns([&] {
        std::memcpy(device.data(), chunk.data() + position, kBufferSamples * sizeof(float));
      }));
      benchmark::DoNotOptimize(device.data());
      position += kBufferSamples;
    }
    return times;
  });
}

// What the first buffer of each chunk cost before chunks were played in
// place: its rest copied into `pending`, whose storage was already there.
void BM_OldCopyOfTheRest(benchmark::State& state) {
  const std::size_t chunk_samples = chunk_samples_of(state);
  const std::vector<float> chunk(chunk_samples, 0.25f);
  std::vector<float> pending;
  pending.reserve(chunk_samples);
  worst_of_rounds(state, [&] {
    return std::vector<double>{timed_ns([&] {
      pending.assign(chunk.begin() + kBufferSamples, chunk.end());
      benchmark::DoNotOptimize(pending.data());
    })};
  });
}

BENCHMARK(BM_RenderWorstBuffer)->Arg(1)->Arg(10)->Arg(60)->Iterations(1);
BENCHMARK(BM_PlainCopyWorstBuffer)->Arg(1)->Arg(10)->Arg(60)->Iterations(1);
BENCHMARK(BM_OldCopyOfTheRest)->Arg(1)->Arg(10)->Arg(60)->Iterations(1);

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

int main(int argc, char** argv) {
  using namespace orvane::bench;
  const BenchResults results = run_benchmarks(argc, argv);
  for (const char* seconds : {"1", "10", "60"}) {
    const std::string arg = std::string("/") + seconds;
    const auto worst = results.counter("BM_RenderWorstBuffer" + arg, "worst_us");
    if (!worst) continue;
    const auto copy = results.counter("BM_PlainCopyWorstBuffer" + arg, "worst_us");
    const auto old = results.counter("BM_OldCopyOfTheRest" + arg, "worst_us");
    std::string reference;
    if (copy)
      reference = "plain copy of one buffer from the chunk: worst " + figure_text(*copy, "us");
    if (old) {
      if (!reference.empty()) reference += "; ";
      reference += "the former copy of the chunk's rest: " + figure_text(*old, "us");
    }
    append_row({"playback_bench",
                std::string("render callback, 512-frame stereo, ") + seconds +
                    " s writes: worst buffer (each the least of 5 rounds)",
                *worst, "us", reference, "under 20 us", *worst < 20});
  }
}