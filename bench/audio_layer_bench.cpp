// The audio layer's input path over a virtual device, and what a virtual
// device costs while it runs at real time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench_results.h"
#include "bench_table.h"
#include "latency_percentiles.h"
#include "platform/audio_stream.h"
#include "platform/core_audio_access.h"
#include "platform/virtual/virtual_audio_system.h"
#include "process_cpu.h"

namespace orvane {
namespace {

using bench::core_percent_over_sleep;
using bench::process_cpu_seconds;

constexpr std::uint32_t kFrames = 1600;

Scenario one_device(bool input, double rate) {
  ScenarioDevice device;
  device.uid = u"bench";
  (input ? device.input : device.output) =
      StreamDescription{input ? 1u : 2u, SampleEncoding::Float32};
  device.nominal_rate = rate;
  device.buffer_frame_size_range = {15, 4096};
  Scenario scenario;
  scenario.devices.push_back(std::move(device));
  return scenario;
}

// One hand-stepped cycle: the source, the layer's input procedure with its
// render copy and clock read, an empty data callback, plus the stepping
// itself (finding the unit, waiting for notifications).
void BM_InputCyclePath(benchmark::State& state) {
  auto system = std::make_shared<VirtualAudioSystem>(one_device(true, 16000), IoClock::HandStepped);
  install_core_audio(system);
  auto stream = AudioStream::build_input(
      {VirtualAudioSystem::device_id(0), 16000, 1, kFrames},
      [](const void* data, std::size_t bytes) {
        benchmark::DoNotOptimize(data), benchmark::DoNotOptimize(bytes);
      },
      [](std::string_view) {}, [] {}, [] {});
  if (!stream) {
    state.SkipWithError(stream.error().c_str());
    return;
  }
  const AudioDeviceID device = VirtualAudioSystem::device_id(0);
  bench::time_each_call(state, [&] { system->step(device); });
  stream->release();
  install_core_audio(nullptr);
}

// The reference: a plain copy of the same 1600 samples.
void BM_PlainCopyOfABuffer(benchmark::State& state) {
  std::vector<float> from(kFrames, 0.25f), to(kFrames);
  bench::time_each_call(state, [&] {
    std::memcpy(to.data(), from.data(), kFrames * sizeof(float));
    benchmark::DoNotOptimize(to.data());
  });
}

// The process's share of one core while a thread only wakes at the
// deadlines of `frames`-frame buffers at `rate` Hz for `period`: what the
// machine charges for the pacing alone.
double bare_wakeups_percent(double rate, std::uint32_t frames,
                            std::chrono::steady_clock::duration period) {
  const double cpu_before = process_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  std::thread waker([&] {
    const auto buffer = std::chrono::duration<double>(double(frames) / rate);
    for (int i = 1; std::chrono::steady_clock::now() - start < period; ++i) {
      std::this_thread::sleep_until(
          start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(buffer * i));
    }
  });
  waker.join();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return 100.0 * (process_cpu_seconds() - cpu_before) / wall;
}

// A device at real time (speed 1) with empty callbacks, beside its
// reference, bare wakeups at the same pace, in turns of a second each so
// that both see the same machine: the share of one core the process spends
// meanwhile, averaged over the turns (counters core_percent and
// wakeups_core_percent).
void device_at_real_time(benchmark::State& state, bool input, double rate, std::uint32_t frames) {
  constexpr int kTurns = 4;
  constexpr std::chrono::seconds kTurn{1};
  install_core_audio(std::make_shared<VirtualAudioSystem>(one_device(input, rate)));
  const AudioDeviceID device = VirtualAudioSystem::device_id(0);
  for (auto _ : state) {
    double device_percent = 0;
    double wakeups_percent = 0;
    for (int turn = 0; turn < kTurns; ++turn) {
      std::expected<AudioStream, std::string> stream =
          input ? AudioStream::build_input(
                      {device, static_cast<std::uint32_t>(rate), 1, frames},
                      [](const void*, std::size_t) {}, [](std::string_view) {}, [] {}, [] {})
                : AudioStream::build_output(
                      {device, static_cast<std::uint32_t>(rate), 2},
                      [](void* data, std::size_t bytes) { std::memset(data, 0, bytes); },
                      [](std::string_view) {}, [] {}, [] {});
      if (!stream) {
        state.SkipWithError(stream.error().c_str());
        break;
      }
      device_percent += core_percent_over_sleep(kTurn) / kTurns;
      stream->release();
      wakeups_percent += bare_wakeups_percent(rate, frames, kTurn) / kTurns;
    }
    state.counters["core_percent"] = device_percent;
    state.counters["wakeups_core_percent"] = wakeups_percent;
  }
  install_core_audio(nullptr);
}

void BM_InputDeviceAtRealTime16kHz1600(benchmark::State& state) {
  device_at_real_time(state, true, 16000, 1600);
}
void BM_InputDeviceAtRealTime48kHz512(benchmark::State& state) {
  device_at_real_time(state, true, 48000, 512);
}
void BM_OutputDeviceAtRealTime48kHzStereo(benchmark::State& state) {
  device_at_real_time(state, false, 48000, 512);
}

// Bare wakeups alone, for 3 s: the floors that capture_js.js and
// playback_js.js measure JavaScript's capture and playback against.
void bare_wakeups(benchmark::State& state, double rate, std::uint32_t frames) {
  for (auto _ : state) {
    state.counters["core_percent"] = bare_wakeups_percent(rate, frames, std::chrono::seconds(3));
  }
}

void BM_BareWakeups16kHz1600(benchmark::State& state) { bare_wakeups(state, 16000, 1600); }
void BM_BareWakeups48kHz512(benchmark::State& state) { bare_wakeups(state, 48000, 512); }

BENCHMARK(BM_InputCyclePath)->Iterations(200000);
BENCHMARK(BM_PlainCopyOfABuffer)->Iterations(200000);
BENCHMARK(BM_InputDeviceAtRealTime16kHz1600)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_InputDeviceAtRealTime48kHz512)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_OutputDeviceAtRealTime48kHzStereo)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_BareWakeups16kHz1600)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_BareWakeups48kHz512)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
  using namespace orvane::bench;
  const BenchResults results = run_benchmarks(argc, argv);
  const std::string program = "audio_layer_bench";
  for (const char* percentile : {"p50_us", "p999_us"}) {
    const auto cycle = results.counter("BM_InputCyclePath", percentile);
    const auto copy = results.counter("BM_PlainCopyOfABuffer", percentile);
    if (!cycle || !copy) continue;
    const std::string which = percentile == std::string_view("p50_us") ? "p50" : "p99.9";
    append_row({program, "input cycle, 1600-frame mono, hand-stepped: " + which, *cycle, "us",
                "plain copy of the 1600 samples: " + which + " " + figure_text(*copy, "us"), "",
                std::nullopt});
  }
  // A device at real time against a thread that only wakes at its deadlines,
  // measured in turns beside it; no fixed share would hold on every machine,
  // since the pacing alone costs about what the device does.
  const struct {
    const char* device;
    const char* figure;
  } at_real_time[] = {
      {"BM_InputDeviceAtRealTime16kHz1600",
       "virtual input device at real time, 16 kHz, 1600-frame buffers"},
      {"BM_InputDeviceAtRealTime48kHz512",
       "virtual input device at real time, 48 kHz, 512-frame buffers"},
      {"BM_OutputDeviceAtRealTime48kHzStereo",
       "virtual output device at real time, 48 kHz stereo, 512-frame buffers"},
  };
  for (const auto& row : at_real_time) {
    const auto device = results.counter(row.device, "core_percent");
    const auto wakeups = results.counter(row.device, "wakeups_core_percent");
    if (!device || !wakeups || *wakeups <= 0) continue;
    const double ratio = *device / *wakeups;
    append_row({program, row.figure + std::string(": share of a core over the bare wakeups'"),
                ratio, "x",
                figure_text(*device, "%") + " of a core; bare wakeups at the same pace, in turns " +
                    "beside it: " + figure_text(*wakeups, "%"),
                "within 1.2x", ratio <= 1.2});
  }
}
