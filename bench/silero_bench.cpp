// Per-window cost of SileroVad::process against a bare loop of the runtime's
// Run on the same model with tensors built once, side by side in one run.
// Target: the detector within 1.15x of the bare loop.
#include <benchmark/benchmark.h>
#include <time.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "../engine/tests/vad_fixtures.h"
#include "bench_results.h"
#include "bench_table.h"
#include "process_cpu.h"
#include "vad/ort_environment.h"
#include "vad/ort_handles.h"
#include "vad/ort_init.h"
#include "vad/ort_status.h"
#include "vad/silero_vad.h"

namespace orvane {
namespace {

// Samples per window that both SileroVad::process and the bare loop score; the bare loop's input
// tensor is kContext + kWindow = 576 samples.
constexpr std::size_t kWindow = 512;
constexpr std::size_t kContext = 64;

// Any error in setup or in a run ends the whole program with status 1, so no figure is reported
// from a half-built benchmark.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "silero_bench: %s\n", what.c_str());
  std::exit(1);
}

// A status that take_status turns into an error fails the run, naming the step in `what`.
void check(ort::OrtStatus* status, const char* what) {
  if (auto error = ort::take_status(status)) fail(std::string(what) + ": " + error->message);
}

// Read once, on first use, and shared by every benchmark; a fixture shorter than one window fails
// here, so the window loop below always has at least one window to take.
const std::vector<float>& speech() {
  static const std::vector<float> audio = [] {
    auto samples = fixtures::read_wav_mono16(fixtures::fixture("speech_16k.wav"));
    if (samples.size() < kWindow) fail("cannot read the speech fixture");
    return samples;
  }();
  return audio;
}

// 16000 is the rate both loops feed; the bare loop's sr tensor holds the same value.
SileroVad make_detector() {
  auto vad = create_silero_vad(
      SileroConfig{fixtures::kSileroModel, fixtures::kRealOrtLibrary, 16000, 0.5f});
  if (!vad) fail(vad.error().message());
  return std::move(*vad);
}

void BM_SileroProcess(benchmark::State& state) {
  SileroVad vad = make_detector();
  const std::vector<float>& audio = speech();
  std::size_t at = 0;
  for (auto _ : state) {
    // Wraps to the start before a window would run past the end, so a trailing partial window is
    // never scored: with 1100 samples, windows start at 0 and 512, and then at 0 again.
    if (at + kWindow > audio.size()) at = 0;
    auto p = vad.process(std::span(audio).subspan(at, kWindow));
    if (!p) fail(p.error().message());
    benchmark::DoNotOptimize(p->probability);
    at += kWindow;
  }
  // One item per window, so the report also gives windows per second.
  state.SetItemsProcessed(state.iterations());
}

// The same session settings as the detector, driven through the C API only,
// with its tensors made once.
class BareRunLoop {
 public:
  // The runtime must be started before api() is read, so the detector is made first; it is a
  // temporary, destroyed at the end of the statement.
  BareRunLoop() {
    make_detector();  // starts the runtime the same way
    auto environment = ort::shared_environment();
    if (!environment) fail(environment.error().message);
    environment_ = std::move(*environment);
    check(api().CreateSessionOptions(options_.out()), "CreateSessionOptions");
    // One intra-op thread, as the class comment says the detector's session is set up.
    check(api().SetIntraOpNumThreads(options_.get(), 1), "SetIntraOpNumThreads");
    check(api().CreateSession(environment_.get(), fixtures::kSileroModel.c_str(), options_.get(),
                              session_.out()),
          "CreateSession");

    // A fixed 576-sample input taken from sample 24000 on, so every Run scores the same data.
    std::copy_n(speech().begin() + 24000, input_.size(), input_.begin());
    check(api().CreateMemoryInfo("Cpu", ort::OrtDeviceAllocator, 0, ort::OrtMemTypeDefault,
                                 memory_.out()),
          "CreateMemoryInfo");
    // The tensor wraps input_'s own storage, so input_ must keep its size and address while
    // tensors_ lives; the byte count is 4 per float.
    check(api().CreateTensorWithDataAsOrtValue(
              memory_.get(), input_.data(), input_.size() * 4, input_shape_.data(), 2,
              ort::ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, tensors_[0].out()),
          "input tensor");
    // model_state_ stays all zeros: stateN is released after each Run and never copied back, so
    // each Run starts from the same state.
    check(api().CreateTensorWithDataAsOrtValue(
              memory_.get(), model_state_.data(), model_state_.size() * 4, state_shape_.data(), 3,
              ort::ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, tensors_[1].out()),
          "state tensor");
    // Eight bytes, the one int64 in rate_.
    check(api().CreateTensorWithDataAsOrtValue(memory_.get(), rate_.data(), 8, rate_shape_.data(),
                                               1, ort::ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64,
                                               tensors_[2].out()),
          "sr tensor");
  }

  // One Run of the model on one window.
  void run() {
    const std::array<const char*, 3> input_names{"input", "state", "sr"};
    const std::array<const ort::OrtValue*, 3> inputs{tensors_[0].get(), tensors_[1].get(),
                                                     tensors_[2].get()};
    const std::array<const char*, 2> output_names{"output", "stateN"};
    std::array<ort::OrtValue*, 2> outputs{nullptr, nullptr};
    // Run allocates both outputs, and run() releases them each time, so no output carries over
    // between iterations.
    check(api().Run(session_.get(), nullptr, input_names.data(), inputs.data(), 3,
                    output_names.data(), 2, outputs.data()),
          "Run");
    void* probability = nullptr;
    check(api().GetTensorMutableData(outputs[0], &probability), "GetTensorMutableData");
    benchmark::DoNotOptimize(*static_cast<float*>(probability));
    for (ort::OrtValue* output : outputs) api().ReleaseValue(output);
  }

 private:
  // Read once the runtime has been started.
  static const ort::OrtApiTable& api() { return ort::ort_api(); }

  ort::SharedEnvironment environment_;  // outlives the session
  ort::SessionOptionsHandle options_;
  ort::SessionHandle session_;
  std::vector<float> input_ = std::vector<float>(kContext + kWindow);
  std::vector<float> model_state_ = std::vector<float>(256, 0.0f);
  std::array<std::int64_t, 1> rate_{16000};
  const std::array<std::int64_t, 2> input_shape_{1, static_cast<std::int64_t>(kContext + kWindow)};
  const std::array<std::int64_t, 3> state_shape_{2, 1, 128};
  const std::array<std::int64_t, 1> rate_shape_{1};
  ort::MemoryInfoHandle memory_;
  std::array<ort::ValueHandle, 3> tensors_;
};

void BM_BareRun(benchmark::State& state) {
  BareRunLoop loop;
  for (auto _ : state) loop.run();
  state.SetItemsProcessed(state.iterations());
}

// The bare loop at the pace of a 16 kHz capture with 1600-frame chunks: the
// windows one chunk completes (3 or 4, 3.125 on average) every 100 ms, for
// ORVANE_BENCH_SECONDS (default 20) seconds. core_percent: the process's CPU
// per second of audio, the reference for a capture that scores.
void BM_BareRunAtRealTime(benchmark::State& state) {
  BareRunLoop loop;
  const char* configured = std::getenv("ORVANE_BENCH_SECONDS");
  const int chunks = 10 * (configured != nullptr ? std::atoi(configured) : 20);
  constexpr std::size_t kChunk = 1600;
  for (auto _ : state) {
    const double cpu_before = bench::process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < chunks; ++k) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(100) * k);
      // Counts windows completed so far, minus those counted before: chunk 0 reaches sample 1600
      // (3 windows), chunks 1 to 6 add 3 each, and chunk 7 reaches 12800 = 25 windows, adding 4;
      // over 16 chunks that totals 50 = 25600 / 512.
      const std::size_t windows = (k + 1) * kChunk / kWindow - k * kChunk / kWindow;
      for (std::size_t w = 0; w < windows; ++w) loop.run();
    }
    // CPU seconds over audio seconds, chunks / 10: with the default 20, 200 chunks make 20
    // seconds.
    state.counters["core_percent"] =
        100.0 * (bench::process_cpu_seconds() - cpu_before) / (chunks / 10.0);
  }
}

BENCHMARK(BM_SileroProcess)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_BareRun)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
// A single iteration that lasts the whole paced run, so it reports seconds.
BENCHMARK(BM_BareRunAtRealTime)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
  using namespace orvane::bench;
  const BenchResults results = run_benchmarks(argc, argv);
  // Per-iteration real time in microseconds, of one window for both benchmarks, so the two compare
  // directly.
  const auto process = results.real_time_us("BM_SileroProcess");
  const auto bare = results.real_time_us("BM_BareRun");
  if (process && bare) {
    append_row({"silero_bench", "SileroVad::process per 512-sample window", *process, "us",
                "bare C API Run loop: " + figure_text(*bare, "us"), "within 1.15x of the bare loop",
                *process <= 1.15 * *bare});
  }
}
