// A playback stream on a virtual speaker running at real time (speed 1):
// how long a drain of an idle stream takes beside one device buffer, and
// what playing 48 kHz stereo costs per second of audio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_results.h"
#include "bench_table.h"
#include "latency_percentiles.h"
#include "platform/core_audio_access.h"
#include "platform/virtual/virtual_audio_system.h"
#include "playback/output_stream.h"
#include "playback/queue_waits.h"
#include "process_cpu.h"
#include "sample_decoding.h"

namespace orvane {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;
constexpr double kBufferFrames = 512;  // the virtual speaker's own buffer

// One real-time virtual speaker, its stream open and playing.
class RealTimeSpeaker {
 public:
  RealTimeSpeaker() {
    ScenarioDevice device;
    device.uid = u"bench-speaker";
    device.output = StreamDescription{kChannels, SampleEncoding::Float32};
    Scenario scenario;
    scenario.devices.push_back(std::move(device));
    install_core_audio(std::make_shared<VirtualAudioSystem>(std::move(scenario)));
    OutputConfig config;
    config.sample_rate = kRate;
    config.channels = kChannels;
    config.audio_device_id = VirtualAudioSystem::device_id(0);
    auto opened = start_output_stream(config);
    if (opened) {
      stream_ = std::move(*opened);
    } else {
      error_ = opened.error().message();
    }
  }
  ~RealTimeSpeaker() {
    stream_.reset();
    install_core_audio(nullptr);
  }

  // Empty once the stream plays.
  const std::string& error() const { return error_; }
  OutputQueueHandle queue() const { return stream_->handle(); }

 private:
  std::unique_ptr<OutputStream> stream_;
  std::string error_;
};

// Each drain starts at a random point of the device's period, so that the
// figures cover every phase. The target: at most one buffer plus the 10 ms
// polling interval.
void BM_DrainIdleStreamAtSpeed1(benchmark::State& state) {
  RealTimeSpeaker speaker;
  if (!speaker.error().empty()) {
    state.SkipWithError(speaker.error().c_str());
    return;
  }
  const OutputQueueHandle queue = speaker.queue();
  std::mt19937 generator(7);
  std::uniform_int_distribution<int> phase_us(0, 11000);
  bench::LatencyPercentiles percentiles(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::microseconds(phase_us(generator)));
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    drain_queue(queue);
    percentiles.add(std::chrono::steady_clock::now() - start);
  }
  percentiles.report(state);
  state.counters["buffer_ms"] = kBufferFrames / kRate * 1000;
  state.counters["target_ms"] = kBufferFrames / kRate * 1000 + 10;
}

// A writer that keeps the queue full with 100 ms int16 chunks, converting
// each as write() does, for six seconds of real time: the share of a core
// the process spends meanwhile (device thread, render callback, writer).
void BM_PlayingAtRealTime48kHzStereo(benchmark::State& state) {
  constexpr std::size_t kChunkFrames = kRate / 10;
  const std::vector<std::uint8_t> chunk_bytes(kChunkFrames * kChannels * sizeof(std::int16_t),
                                              0x11);
  for (auto _ : state) {
    RealTimeSpeaker speaker;
    if (!speaker.error().empty()) {
      state.SkipWithError(speaker.error().c_str());
      break;
    }
    const OutputQueueHandle queue = speaker.queue();
    const double cpu_before = bench::process_cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    std::thread writer([&] {
      while (std::chrono::steady_clock::now() - wall_before < std::chrono::seconds(6)) {
        if (!send_samples(queue, int16_bytes_to_samples(chunk_bytes))) return;
      }
    });
    writer.join();
    const double cpu = bench::process_cpu_seconds() - cpu_before;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    state.counters["core_percent"] = 100.0 * cpu / wall;
    state.counters["cpu_ms_per_audio_s"] = 1000.0 * cpu / wall;
  }
}

// The reference for the above: the same stream playing silence for as long,
// nothing written.
void BM_SilenceAtRealTime48kHzStereo(benchmark::State& state) {
  for (auto _ : state) {
    RealTimeSpeaker speaker;
    if (!speaker.error().empty()) {
      state.SkipWithError(speaker.error().c_str());
      break;
    }
    state.counters["core_percent"] = bench::core_percent_over_sleep(std::chrono::seconds(6));
  }
}

BENCHMARK(BM_DrainIdleStreamAtSpeed1)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayingAtRealTime48kHzStereo)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SilenceAtRealTime48kHzStereo)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
  using namespace orvane::bench;
  const BenchResults results = run_benchmarks(argc, argv);
  const std::string program = "playback_stream_bench";
  const double buffer_ms = orvane::kBufferFrames / orvane::kRate * 1000;
  if (const auto p99 = results.counter("BM_DrainIdleStreamAtSpeed1", "p99_us")) {
    const double ms = *p99 / 1000;
    append_row({program, "drain of an idle stream at real time: p99", ms, "ms",
                "one device buffer: " + figure_text(buffer_ms, "ms"),
                "at most one buffer plus 10 ms (" + figure_text(buffer_ms + 10, "ms") + ")",
                ms <= buffer_ms + 10});
  }
  if (const auto playing = results.counter("BM_PlayingAtRealTime48kHzStereo", "core_percent")) {
    const auto silence = results.counter("BM_SilenceAtRealTime48kHzStereo", "core_percent");
    append_row({program, "playing 48 kHz stereo at real time from a writer of 100 ms chunks",
                *playing, "% of a core",
                silence ? "the same stream playing silence: " + figure_text(*silence, "%") : "", "",
                std::nullopt});
  }
}
