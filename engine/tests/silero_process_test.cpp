// Windowing, state and context of the Silero detector, and its failure rules.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <memory>

#include "scripted_backend.h"
#include "vad/silero_vad.h"
#include "vad_fixtures.h"

namespace orvane {
namespace {

using fixtures::inference_failure;
using fixtures::probability;
using fixtures::ramp;
using fixtures::RecordedCall;
using fixtures::Reply;
using fixtures::ScriptedBackend;

// The vector of calls is declared before `vad`, so by member order it already exists when the
// constructor hands it to the scripted backend that records each model run into it; the threshold
// is 0.5.
struct Detector {
  std::vector<RecordedCall> calls;
  SileroVad vad;
  explicit Detector(std::uint32_t rate, std::deque<std::function<Reply()>> script = {})
      : vad(std::make_unique<ScriptedBackend>(calls, std::move(script)), rate, 0.5f) {}
};

// At 16 kHz a window is 512 samples. Three chunks of 160 make only 480, so each call returns
// probability 0 and 0 windows without running the model. The fourth chunk brings the total to 640,
// which runs one window and leaves 128 buffered.
TEST(SileroProcess, SmallChunksWaitForAFullWindow) {
  Detector d(16000, {probability(0.75f)});
  const auto samples = ramp(640);
  for (int i = 0; i < 3; ++i) {
    auto p = d.vad.process(std::span(samples).subspan(160 * i, 160));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->probability, 0.0f);
    EXPECT_EQ(p->windows, 0u);
  }
  EXPECT_TRUE(d.calls.empty());
  auto p = d.vad.process(std::span(samples).subspan(480, 160));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->probability, 0.75f);
  EXPECT_EQ(p->windows, 1u);
  ASSERT_EQ(d.calls.size(), 1u);
  EXPECT_EQ(d.vad.buffered_samples(), 128u);

  const RecordedCall& call = d.calls[0];
  EXPECT_EQ(call.names, (std::vector<std::string>{"input", "state", "sr"}));
  // 576 is 64 context samples plus the 512-sample window. Before any window has run, that context
  // is all zeros, as the expected input below shows.
  EXPECT_EQ(call.input_shape, (std::vector<std::int64_t>{1, 576}));
  EXPECT_EQ(call.sample_rate, 16000);
  // The first run is sent 256 zeros as its state.
  EXPECT_EQ(call.state, std::vector<float>(256, 0.0f));
  std::vector<float> expected(64, 0.0f);
  const auto window = ramp(512);
  expected.insert(expected.end(), window.begin(), window.end());
  EXPECT_EQ(call.input, expected);
  // The state kept after the run is the one the reply returned, not the zeros that were sent.
  EXPECT_EQ(d.vad.model_state()[0], 7.0f);
}

// 1600 samples hold three whole windows (1536), leaving 64 buffered. The result is the highest of
// the three scores, 0.9, and not the last one.
TEST(SileroProcess, LongChunkRunsEveryWindowAndCarriesContextAndState) {
  Detector d(16000, {probability(0.2f, 1.0f), probability(0.9f, 2.0f), probability(0.4f, 3.0f)});
  const auto samples = ramp(1600);
  auto p = d.vad.process(samples);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->probability, 0.9f);
  EXPECT_EQ(p->windows, 3u);
  ASSERT_EQ(d.calls.size(), 3u);
  EXPECT_EQ(d.vad.buffered_samples(), 64u);
  for (std::size_t w = 1; w < 3; ++w) {
    // Context: the last 64 samples of the previous window, then the window itself.
    const auto expected = ramp(576, static_cast<float>(512 * w - 64));
    // For w = 1 the input runs from sample 448 to 1023: the last 64 samples of window 0, then
    // window 1.
    EXPECT_EQ(d.calls[w].input, expected) << "window " << w;
    // Window w is sent the state that window w-1's reply returned: 1.0 for w = 1 and 2.0 for w =
    // 2.
    EXPECT_EQ(d.calls[w].state, std::vector<float>(256, static_cast<float>(w))) << "window " << w;
  }
  const auto context = d.vad.context();
  // The last window covers samples 1024..1535, so the context kept is its final 64 samples,
  // starting at 1472.
  EXPECT_EQ(std::vector<float>(context.begin(), context.end()), ramp(64, 1536 - 64));
}

TEST(SileroProcess, BestIsNeverBelowZeroAndIgnoresNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> probabilities;
    float best;
  };
  // 1536 samples make exactly three windows, so each case uses all three scripted scores. In the
  // first case every score is negative or NaN, so the best stays at its floor of 0.
  const Case cases[] = {
      {{-0.5f, nan, -0.1f}, 0.0f},
      {{nan, 0.3f, nan}, 0.3f},
      {{0.6f, nan, 0.2f}, 0.6f},
  };
  for (const Case& c : cases) {
    std::deque<std::function<Reply()>> script;
    for (float value : c.probabilities) script.push_back(probability(value));
    Detector d(16000, std::move(script));
    auto p = d.vad.process(ramp(1536));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->probability, c.best);
    // Scored windows are counted even when their best reads 0.
    EXPECT_EQ(p->windows, 3u);
  }
}

TEST(SileroProcess, EightKilohertzUsesWindowsOf256) {
  // At 8 kHz the window is 256 and the context 32, so 600 samples run two windows (512) and leave
  // 88 buffered.
  Detector d(8000);
  EXPECT_EQ(d.vad.window_size(), 256u);
  EXPECT_EQ(d.vad.context_size(), 32u);
  auto p = d.vad.process(ramp(600));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->windows, 2u);
  ASSERT_EQ(d.calls.size(), 2u);
  EXPECT_EQ(d.vad.buffered_samples(), 88u);
  EXPECT_EQ(d.calls[1].input_shape, (std::vector<std::int64_t>{1, 288}));
  // The second window's 288 inputs start at sample 224: the last 32 samples of window 0, then
  // samples 256..511.
  EXPECT_EQ(d.calls[1].input, ramp(288, 256 - 32));
  EXPECT_EQ(d.calls[1].sample_rate, 8000);
}

std::function<Reply()> outputs_of(std::function<std::vector<ModelOutput>()> make) {
  // `make` runs again on each call of the reply, so every reply builds its outputs fresh.
  return [make] { return Reply(make()); };
}

// 1124 samples are two windows plus 100. The first window returns a state of 1.0s. The second
// fails, each case in a different way. After the failure the second window's samples are gone,
// while the state and context are still window 1's.
TEST(SileroProcess, FailingWindowIsConsumedAndKeepsTheLastGoodState) {
  using Outputs = std::vector<ModelOutput>;
  auto f32 = [](std::string name, std::vector<float> values) {
    return ModelOutput{std::move(name), TensorData{TensorData::F32{std::move(values)}}, {}};
  };
  auto i64 = [](std::string name, std::vector<std::int64_t> values) {
    return ModelOutput{std::move(name), TensorData{TensorData::I64{std::move(values)}}, {}};
  };
  const std::vector<float> state(256, 9.0f);
  struct Case {
    const char* what;
    std::function<Reply()> failure;
    std::string message;  // empty: any BackendError
  };
  const Case cases[] = {
      {"inference error", inference_failure(), "Silero VAD inference failed: boom"},
      {"no output", outputs_of([&] { return Outputs{f32("stateN", state)}; }),
       "ONNX backend error from ort: Silero output `output` missing from session run"},
      {"int64 output", outputs_of([&] {
         return Outputs{i64("output", {1}), f32("stateN", state)};
       }),
       "ONNX backend error from ort: Silero output `output` must be f32"},
      {"empty output", outputs_of([&] {
         // With an empty output the message is not pinned; only the error kind is checked.
         return Outputs{f32("output", {}), f32("stateN", state)};
       }),
       ""},
      {"no stateN", outputs_of([&] { return Outputs{f32("output", {0.9f})}; }),
       "ONNX backend error from ort: Silero output `stateN` missing from session run"},
      {"int64 stateN", outputs_of([&] {
         return Outputs{f32("output", {0.9f}), i64("stateN", {1})};
       }),
       "ONNX backend error from ort: Silero output `stateN` must be f32"},
      {"short stateN", outputs_of([&] {
         // This stateN holds 128 values, but the state the detector sends has 256.
         return Outputs{f32("output", {0.9f}), f32("stateN", std::vector<float>(128, 9.0f))};
       }),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Window 1 succeeds, window 2 fails; 100 samples wait behind it.
    Detector d(16000, {probability(0.8f, 1.0f), c.failure});
    auto p = d.vad.process(ramp(1124));
    ASSERT_FALSE(p.has_value());
    if (c.message.empty()) {
      EXPECT_TRUE(p.error().is<EngineError::BackendError>()) << p.error().message();
    } else {
      EXPECT_EQ(p.error().message(), c.message);
    }
    EXPECT_EQ(d.vad.buffered_samples(), 100u);
    EXPECT_EQ(std::vector<float>(d.vad.model_state().begin(), d.vad.model_state().end()),
              std::vector<float>(256, 1.0f));
    // 448 is 512 - 64: the context still starts where window 1's last 64 samples begin, so nothing
    // of the failed window was kept.
    EXPECT_EQ(d.vad.context()[0], 448.0f);

    // The waiting samples come first in the next window, after the last good context.
    auto next = d.vad.process(ramp(412, 5000));
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->windows, 1u);
    ASSERT_EQ(d.calls.size(), 3u);
    std::vector<float> expected = ramp(64, 448);
    const auto waiting = ramp(100, 1024);
    const auto fresh = ramp(412, 5000);
    expected.insert(expected.end(), waiting.begin(), waiting.end());
    expected.insert(expected.end(), fresh.begin(), fresh.end());
    EXPECT_EQ(d.calls[2].input, expected);
    EXPECT_EQ(d.calls[2].state, std::vector<float>(256, 1.0f));
  }
}

// Builds a 16 kHz detector, threshold 0.5, on the real runtime with a committed test model.
SileroVad tiny_model_detector(const std::string& model) {
  auto vad = create_silero_vad(
      SileroConfig{fixtures::fixture(model), fixtures::kRealOrtLibrary, 16000, 0.5f});
  EXPECT_TRUE(vad.has_value()) << vad.error().message();
  return std::move(*vad);
}

// 1536 samples make three windows. The single 0.6 sample at index 700 lies in the second window
// (512..1023), and the best score equals that spike.
TEST(SileroProcess, RealRuntimeCarriesStateThroughTheModel) {
  SileroVad vad = tiny_model_detector("silero_scalar_output.onnx");
  std::vector<float> samples(1536, 0.1f);
  samples[700] = 0.6f;  // in the second window
  auto p = vad.process(samples);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  EXPECT_FLOAT_EQ(p->probability, 0.6f);
  EXPECT_EQ(p->windows, 3u);
  // The model adds one to the state per window.
  for (float value : vad.model_state()) ASSERT_EQ(value, 3.0f);
}

// Every call brings one full window, which fails and is consumed. So nothing stays buffered, and
// state and context keep their starting zeros because no window ever succeeded.
TEST(SileroProcess, RealRuntimeModelsWithBadOutputsFailEveryWindow) {
  const char* models[] = {"silero_int64_output.onnx", "silero_short_state.onnx",
                          "silero_missing_output.onnx"};
  for (const char* model : models) {
    SCOPED_TRACE(model);
    SileroVad vad = tiny_model_detector(model);
    const std::vector<float> samples(512, 0.3f);
    for (int call = 0; call < 2; ++call) {
      auto p = vad.process(samples);
      ASSERT_FALSE(p.has_value());
      EXPECT_TRUE(p.error().is<EngineError::BackendError>()) << p.error().message();
    }
    EXPECT_EQ(vad.buffered_samples(), 0u);
    for (float value : vad.model_state()) ASSERT_EQ(value, 0.0f);
    for (float value : vad.context()) ASSERT_EQ(value, 0.0f);
  }
}

}  // namespace
}  // namespace orvane
