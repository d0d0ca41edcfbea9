// The capture data callback as the audio thread runs it: the layer's render
// copy of a 1600-frame mono buffer, then capture_data_callback, while a real
// capture worker takes the chunks on another thread. Target, with the worker
// busy scoring: p99.9 within 1.2x of a bare wake of a waiting thread at the
// same pace (measured in the same run), and no allocation, free or lock in
// the callback once warm (counted by the tests' allocation audit; locks are
// RealtimeSanitizer's to report, in the ORVANE_RTSAN tests). Beside it
// the machine's floor (the copy alone); and the whole hand-stepped cycle
// through a started capture stream, to set beside BM_InputCyclePath of
// audio_layer_bench (the same, empty callback).
//   build/bench/capture_callback_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "../engine/tests/allocation_audit.h"
#include "../engine/tests/vad_fixtures.h"
#include "bench_results.h"
#include "bench_table.h"
#include "capture/capture_callbacks.h"
#include "capture/capture_session.h"
#include "capture/capture_stream.h"
#include "capture/capture_worker.h"
#include "latency_percentiles.h"
#include "platform/core_audio_access.h"
#include "platform/virtual/virtual_audio_system.h"
#include "process_cpu.h"

namespace orvane {
namespace {

constexpr std::uint32_t kFrames = 1600;

// Keeps nothing: a copy of each chunk is made and dropped, as a Buffer's
// bytes would be on the JavaScript side.
class DroppingSink final : public ChunkSink {
 public:
  void deliver(std::vector<std::uint8_t> bytes) override {
    std::vector<std::uint8_t> copy(bytes);
    benchmark::DoNotOptimize(copy.data());
    delivered.fetch_add(1, std::memory_order_relaxed);
  }
  std::atomic<std::uint64_t> delivered{0};
};

// Drops each chunk and hands its storage back for the next one, as the
// binding's sink does once V8 has collected a chunk's Buffer.
class RecyclingSink final : public ChunkSink {
 public:
  void deliver(std::vector<std::uint8_t> bytes) override {
    benchmark::DoNotOptimize(bytes.data());
    spare_ = std::move(bytes);
  }
  std::vector<std::uint8_t> spare_bytes() override { return std::move(spare_); }

 private:
  std::vector<std::uint8_t> spare_;  // the worker's only
};

SharedDetector real_detector() {
  auto vad = create_silero_vad(
      SileroConfig{fixtures::kSileroModel, fixtures::kRealOrtLibrary, 16000, 0.5f});
  if (!vad) return nullptr;
  return std::make_shared<SileroVad>(std::move(*vad));
}

// Calls made before the audit counts: the channel's blocks and buffers for
// the depth the worker runs at.
constexpr std::int64_t kWarmUpCalls = 200;

// Times one call of `body` per iteration with the benchmark's own clock set
// to it. With a period the calling thread sleeps until each call is due, as
// an audio thread does between buffers; `prepare` runs before the clock.
// After the warm-up each call runs in an audit scope; the counters
// allocations and frees are what the calls did in all.
template <typename Prepare, typename Body>
void time_paced_calls(benchmark::State& state, std::chrono::microseconds period, Prepare prepare,
                      Body body) {
  bench::LatencyPercentiles percentiles;
  testing::reset_audit_counts();
  std::int64_t call = 0;
  auto next_call = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (period.count() > 0) {
      next_call += period;
      std::this_thread::sleep_until(next_call);
    }
    prepare();
    if (call++ == kWarmUpCalls) testing::reset_audit_counts();
    const auto began = std::chrono::steady_clock::now();
    {
      testing::AuditScope scope;
      body();
    }
    const auto elapsed = std::chrono::steady_clock::now() - began;
    percentiles.add(elapsed);
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
  percentiles.report(state);
  const testing::AuditCounts counts = testing::audit_counts();
  state.counters["allocations"] = double(counts.memory.allocations);
  state.counters["frees"] = double(counts.memory.frees);
}

// state.range(0): the worker: 0 converts and delivers; 1 also scores every
// chunk with the real detector (about 0.3 ms a chunk): at a 1000 us period
// it is busy for a good part of each period and keeps up (the headline
// figures), at 400 us it falls behind and the channel grows.
// state.range(1): the period of the calls in microseconds; 0 calls back to
// back, a worker always busy.
void BM_CaptureDataCallbackWithRenderCopy(benchmark::State& state) {
  const bool scoring = state.range(0) != 0;
  SharedDetector vad = scoring ? real_detector() : nullptr;
  if (scoring && vad == nullptr) {
    state.SkipWithError("the real detector cannot be made");
    return;
  }
  auto [sender, receiver] = make_input_channel(kFrames);
  CaptureCallbackState callback_state{std::move(sender), std::make_shared<std::atomic<bool>>(true)};
  auto sink = std::make_shared<DroppingSink>();
  std::thread worker(
      capture_worker,
      CaptureWorkerContext{std::move(receiver), vad, std::make_shared<std::atomic<bool>>(true),
                           std::make_shared<std::atomic<std::uint32_t>>(0), sink, kFrames, 1,
                           SampleFormat::Int16});

  const auto speech = fixtures::read_wav_mono16(fixtures::fixture("speech_16k.wav"));
  std::vector<float> device(kFrames), rendered(kFrames);
  std::size_t at = 0;
  time_paced_calls(
      state, std::chrono::microseconds(state.range(1)),
      [&] {
        if (at + kFrames > speech.size()) at = 0;
        std::memcpy(device.data(), speech.data() + at, kFrames * sizeof(float));
        at += kFrames;
      },
      [&] {
        // The layer renders into its own buffer, then hands it on.
        std::memcpy(rendered.data(), device.data(), kFrames * sizeof(float));
        capture_data_callback(callback_state, rendered.data(), kFrames * sizeof(float));
      });
  const auto calls = state.iterations();
  const auto delivered = sink->delivered.load();
  { const InputSender gone = std::move(callback_state.chunk_sender); }
  worker.join();
  // How far the worker had got when the calls ended.
  state.counters["worker_kept_up_percent"] =
      calls == 0 ? 0.0 : 100.0 * double(delivered) / double(calls);
}

// The machine's floor for the above: the render copy alone, after the same
// sleep.
void BM_RenderCopyAlone(benchmark::State& state) {
  std::vector<float> device(kFrames, 0.25f), rendered(kFrames);
  time_paced_calls(
      state, std::chrono::microseconds(state.range(0)), [] {},
      [&] {
        std::memcpy(rendered.data(), device.data(), kFrames * sizeof(float));
        benchmark::DoNotOptimize(rendered.data());
      });
}

// What waking a thread that waits costs here: the hand-off's wake, without
// the chunk.
void BM_WakeAWaitingThread(benchmark::State& state) {
  std::atomic<std::uint32_t> word{0};
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    while (!done.load()) word.wait(word.load());
  });
  time_paced_calls(
      state, std::chrono::microseconds(state.range(0)), [] {},
      [&] {
        word.fetch_add(1);
        word.notify_one();
      });
  done.store(true);
  word.fetch_add(1);
  word.notify_one();
  waiter.join();
}

// One hand-stepped cycle of a started capture stream: the device's source,
// the layer's render copy and clock read, capture_data_callback, plus the
// stepping itself; a worker takes the chunks meanwhile.
void BM_CaptureStreamCycle(benchmark::State& state) {
  ScenarioDevice mic;
  mic.uid = u"bench";
  mic.input = StreamDescription{1, SampleEncoding::Float32};
  mic.nominal_rate = 16000;
  Scenario scenario;
  scenario.devices.push_back(std::move(mic));
  auto system = std::make_shared<VirtualAudioSystem>(std::move(scenario), IoClock::HandStepped);
  install_core_audio(system);
  CaptureConfig config;
  config.sample_rate = 16000;
  config.frames_per_buffer = kFrames;
  config.channels = 1;
  config.audio_device_id = VirtualAudioSystem::device_id(0);
  auto stream = start_capture_stream(config);
  if (!stream) {
    state.SkipWithError(stream.error().message().c_str());
    install_core_audio(nullptr);
    return;
  }
  auto running = std::make_shared<std::atomic<bool>>(true);
  std::thread worker(
      capture_worker,
      CaptureWorkerContext{std::move(stream->chunk_receiver), nullptr, running,
                           std::make_shared<std::atomic<std::uint32_t>>(0),
                           std::make_shared<DroppingSink>(), kFrames, 1, SampleFormat::Int16});
  const AudioDeviceID device = config.audio_device_id;
  bench::time_each_call(state, [&] { system->step(device); });
  close_capture_stream(*stream->stream);
  worker.join();
  install_core_audio(nullptr);
}

// The widest format the options allow, 32 channels of float32 at 384 kHz in
// 3840-frame buffers (49 MB/s), at real time for three seconds: the share of
// a core the process spends. state.range(0): 0 the virtual device alone with
// an empty callback, the reference; 1 a capture session delivering to a sink
// that drops each chunk and reuses its storage, with what JavaScript adds
// left out.
void BM_WidestCaptureAtRealTime(benchmark::State& state) {
  constexpr std::uint32_t kRate = 384000;
  constexpr std::uint16_t kChannels = 32;
  constexpr std::uint32_t kWideFrames = 3840;
  ScenarioDevice mic;
  mic.uid = u"wide";
  mic.input = StreamDescription{kChannels, SampleEncoding::Float32};
  mic.nominal_rate = kRate;
  mic.available_rates = {{8000, kRate}};
  mic.buffer_frame_size_range = {15, 8192};
  Scenario scenario;
  scenario.devices.push_back(std::move(mic));
  install_core_audio(std::make_shared<VirtualAudioSystem>(std::move(scenario)));
  const AudioDeviceID device = VirtualAudioSystem::device_id(0);
  for (auto _ : state) {
    std::optional<AudioStream> bare;
    std::optional<CaptureSession> session;
    if (state.range(0) == 0) {
      auto built = AudioStream::build_input(
          {device, kRate, kChannels, kWideFrames}, [](const void*, std::size_t) {},
          [](std::string_view) {}, [] {}, [] {});
      if (!built) {
        state.SkipWithError(built.error().c_str());
        break;
      }
      bare.emplace(std::move(*built));
    } else {
      OpenedCapture opened;
      opened.config.sample_rate = kRate;
      opened.config.frames_per_buffer = kWideFrames;
      opened.config.channels = kChannels;
      opened.config.audio_device_id = device;
      opened.frames_per_buffer = kWideFrames;
      opened.channels = kChannels;
      opened.format = SampleFormat::Float32;
      session.emplace(std::move(opened));
      auto sink = std::make_shared<RecyclingSink>();
      auto started = session->start(
          [sink]() -> std::expected<std::shared_ptr<ChunkSink>, JsError> { return sink; });
      if (!started) {
        state.SkipWithError(started.error().reason.c_str());
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // warm
    state.counters["core_percent"] = bench::core_percent_over_sleep(std::chrono::seconds(3));
  }
  install_core_audio(nullptr);
}

BENCHMARK(BM_CaptureDataCallbackWithRenderCopy)
    ->Args({0, 1000})
    ->Args({1, 1000})
    ->Args({1, 400})
    ->Args({0, 0})
    ->Iterations(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RenderCopyAlone)->Arg(1000)->Iterations(10000)->UseManualTime();
BENCHMARK(BM_WakeAWaitingThread)->Arg(1000)->Iterations(10000)->UseManualTime();
BENCHMARK(BM_CaptureStreamCycle)->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WidestCaptureAtRealTime)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
  using namespace orvane::bench;
  const BenchResults results = run_benchmarks(argc, argv);
  const std::string program = "capture_callback_bench";
  const std::string busy = "BM_CaptureDataCallbackWithRenderCopy/1/1000";
  const std::string wake = "BM_WakeAWaitingThread/1000";
  const std::string what = "capture data callback, 1600-frame mono, worker busy scoring";
  const auto wake_p50 = results.counter(wake, "p50_us");
  const auto wake_p999 = results.counter(wake, "p999_us");
  if (const auto p50 = results.counter(busy, "p50_us"); p50 && wake_p50) {
    append_row({program, what + ": p50", *p50, "us",
                "bare wake of a waiting thread: p50 " + figure_text(*wake_p50, "us"), "",
                std::nullopt});
  }
  if (const auto p999 = results.counter(busy, "p999_us"); p999 && wake_p999) {
    append_row({program, what + ": p99.9", *p999, "us",
                "bare wake of a waiting thread: p99.9 " + figure_text(*wake_p999, "us"),
                "within 1.2x of the wake: " + figure_text(1.2 * *wake_p999, "us"),
                *p999 <= 1.2 * *wake_p999});
  }
  const auto allocations = results.counter(busy, "allocations");
  const auto frees = results.counter(busy, "frees");
  if (allocations && frees) {
    const double calls = 10000 - double(orvane::kWarmUpCalls);
    append_row(
        {program, what + ": allocations and frees in " + figure_text(calls, "calls"),
         *allocations + *frees, "",
         "allocations " + figure_text(*allocations, "") + ", frees " + figure_text(*frees, ""),
         "0 while the worker keeps up", *allocations + *frees == 0});
  }
  const auto device_alone = results.counter("BM_WidestCaptureAtRealTime/0", "core_percent");
  if (const auto capture = results.counter("BM_WidestCaptureAtRealTime/1", "core_percent");
      capture && device_alone) {
    append_row({program,
                "capture session at 32 channels, 384 kHz, float32, into a sink that drops "
                "the chunks (no JavaScript)",
                *capture, "% of a core",
                "the virtual device alone, empty callback: " + figure_text(*device_alone, "%"), "",
                std::nullopt});
  }
}
