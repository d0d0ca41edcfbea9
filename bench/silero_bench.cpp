// Per-window cost of SileroVad::process against a bare loop of the runtime's
// Run on the same model with tensors built once, side by side in one run.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../engine/tests/vad_fixtures.h"
#include "vad/ort_environment.h"
#include "vad/ort_handles.h"
#include "vad/ort_init.h"
#include "vad/ort_status.h"
#include "vad/silero_vad.h"

namespace orvane {
namespace {

constexpr std::size_t kWindow = 512;
constexpr std::size_t kContext = 64;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "silero_bench: %s\n", what.c_str());
  std::exit(1);
}

void check(ort::OrtStatus* status, const char* what) {
  if (auto error = ort::take_status(status)) fail(std::string(what) + ": " + error->message);
}

const std::vector<float>& speech() {
  static const std::vector<float> audio = [] {
    auto samples = fixtures::read_wav_mono16(fixtures::fixture("speech_16k.wav"));
    if (samples.size() < kWindow) fail("cannot read the speech fixture");
    return samples;
  }();
  return audio;
}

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
    if (at + kWindow > audio.size()) at = 0;
    auto p = vad.process(std::span(audio).subspan(at, kWindow));
    if (!p) fail(p.error().message());
    benchmark::DoNotOptimize(p->probability);
    at += kWindow;
  }
  state.SetItemsProcessed(state.iterations());
}

// The same session settings as the detector, driven through the C API only.
void BM_BareRun(benchmark::State& state) {
  make_detector();  // starts the runtime the same way
  const ort::OrtApiTable& api = ort::ort_api();
  auto environment = ort::shared_environment();
  if (!environment) fail(environment.error().message);

  ort::SessionOptionsHandle options;
  check(api.CreateSessionOptions(options.out()), "CreateSessionOptions");
  check(api.SetIntraOpNumThreads(options.get(), 1), "SetIntraOpNumThreads");
  ort::SessionHandle session;
  check(api.CreateSession(environment->get(), fixtures::kSileroModel.c_str(), options.get(),
                          session.out()),
        "CreateSession");

  std::vector<float> input(kContext + kWindow);
  std::copy_n(speech().begin() + 24000, input.size(), input.begin());
  std::vector<float> model_state(256, 0.0f);
  std::array<std::int64_t, 1> rate{16000};
  const std::array<std::int64_t, 2> input_shape{1, static_cast<std::int64_t>(input.size())};
  const std::array<std::int64_t, 3> state_shape{2, 1, 128};
  const std::array<std::int64_t, 1> rate_shape{1};

  ort::MemoryInfoHandle memory;
  check(
      api.CreateMemoryInfo("Cpu", ort::OrtDeviceAllocator, 0, ort::OrtMemTypeDefault, memory.out()),
      "CreateMemoryInfo");
  std::array<ort::ValueHandle, 3> tensors;
  check(api.CreateTensorWithDataAsOrtValue(
            memory.get(), input.data(), input.size() * 4, input_shape.data(), 2,
            ort::ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, tensors[0].out()),
        "input tensor");
  check(api.CreateTensorWithDataAsOrtValue(
            memory.get(), model_state.data(), model_state.size() * 4, state_shape.data(), 3,
            ort::ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, tensors[1].out()),
        "state tensor");
  check(api.CreateTensorWithDataAsOrtValue(memory.get(), rate.data(), 8, rate_shape.data(), 1,
                                           ort::ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64,
                                           tensors[2].out()),
        "sr tensor");

  const std::array<const char*, 3> input_names{"input", "state", "sr"};
  const std::array<const ort::OrtValue*, 3> inputs{tensors[0].get(), tensors[1].get(),
                                                   tensors[2].get()};
  const std::array<const char*, 2> output_names{"output", "stateN"};
  for (auto _ : state) {
    std::array<ort::OrtValue*, 2> outputs{nullptr, nullptr};
    check(api.Run(session.get(), nullptr, input_names.data(), inputs.data(), 3, output_names.data(),
                  2, outputs.data()),
          "Run");
    void* probability = nullptr;
    check(api.GetTensorMutableData(outputs[0], &probability), "GetTensorMutableData");
    benchmark::DoNotOptimize(*static_cast<float*>(probability));
    for (ort::OrtValue* output : outputs) api.ReleaseValue(output);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SileroProcess)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_BareRun)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
}  // namespace orvane
