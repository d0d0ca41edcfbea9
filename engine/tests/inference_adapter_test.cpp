// The ONNX Runtime inference adapter, on the real runtime with tiny models.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "vad/inference.h"
#include "vad/model_session.h"
#include "vad/ort_init.h"
#include "vad_fixtures.h"

namespace orvane {
namespace {

// The ONNX runtime is initialised from the fixtures' library before each load. EXPECT is used
// rather than ASSERT, because ASSERT cannot be used in a function that returns a value. The
// streamed `error()` runs only when the expectation fails, so it is never read from a value. On
// failure the function returns null, and callers then `ASSERT_TRUE` on the result.
std::unique_ptr<InferenceBackend> load_fixture_model(const std::string& name) {
  EXPECT_TRUE(init_onnx_runtime(fixtures::kRealOrtLibrary).has_value());
  auto backend = load_model_backend(fixtures::fixture(name));
  EXPECT_TRUE(backend.has_value()) << backend.error().message();
  return backend ? std::move(*backend) : nullptr;
}

// `values` and `shape` are spans, so the caller's arrays must outlive the returned input for as
// long as it is run.
ModelInput f32_input(std::string_view name, std::span<const float> values,
                     std::span<const std::int64_t> shape) {
  return ModelInput{name, TensorView{TensorView::F32{values}}, shape};
}

ModelInput i64_input(std::string_view name, std::span<const std::int64_t> values,
                     std::span<const std::int64_t> shape) {
  return ModelInput{name, TensorView{TensorView::I64{values}}, shape};
}

// Matching is exact and case-sensitive, and "stateN" folds into "state". Any other name, including
// the empty one, "Input" and "stateNN", falls back to "trait_tensor".
TEST(TensorLabel, MapsExactNames) {
  const std::pair<const char*, std::string_view> cases[] = {
      {"input", "input"},    {"state", "state"},        {"stateN", "state"},
      {"sr", "sr"},          {"output", "output"},      {"", "trait_tensor"},
      {"h", "trait_tensor"}, {"Input", "trait_tensor"}, {"stateNN", "trait_tensor"},
  };
  for (const auto& [name, label] : cases) EXPECT_EQ(tensor_label(name), label) << name;
}

// Element counts are checked against the product of the shape's dimensions, and a mismatch fails
// with `TensorCreateFailed`, labelled by `tensor_label` of the input's name. For example, {2, 3}
// needs 6 values, so 5 or 7 are refused. A zero or negative dimension is refused even when the
// count would match. The scalar shape {} needs exactly 1 value. In the overflow case, 2^62 × 2^62
// × 4 does not fit in int64 and is refused rather than wrapping.
TEST(InferenceAdapter, ShapeChecksRunBeforeTheRuntime) {
  auto backend = load_fixture_model("identity_any_shape.onnx");
  ASSERT_TRUE(backend);
  const std::array<float, 7> values{1, 2, 3, 4, 5, 6, 7};
  const std::array<std::int64_t, 1> one{1};
  struct Case {
    const char* what;
    std::string_view name;
    std::vector<std::int64_t> shape;
    std::size_t count;
    const char* label;  // null: accepted
  };
  const Case cases[] = {
      {"zero dimension, no values", "x", {0}, 0, "trait_tensor"},
      {"zero dimension labelled", "stateN", {2, 0}, 0, "state"},
      {"negative dimension", "input", {-1}, 1, "input"},
      {"scalar with two values", "x", {}, 2, "trait_tensor"},
      {"2x3 with five values", "Input", {2, 3}, 5, "trait_tensor"},
      {"2x3 with seven values", "sr", {2, 3}, 7, "sr"},
      {"overflowing shape", "x", {1LL << 62, 1LL << 62, 4}, 1, "trait_tensor"},
      {"scalar with one value", "x", {}, 1, nullptr},
      {"2x3 with six values", "x", {2, 3}, 6, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The second input "n" is always a valid one-element int64, so any failure comes from the
    // first input.
    const std::array<ModelInput, 2> inputs{
        f32_input(c.name, std::span(values).first(c.count), c.shape), i64_input("n", one, one)};
    auto result = backend->run_inference(inputs);
    // Accepted inputs go through the identity model, which echoes each input as an output with the
    // same shape and values.
    if (c.label == nullptr) {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      ASSERT_EQ(result->size(), 2u);
      EXPECT_EQ((*result)[0].shape, c.shape);
      ASSERT_NE((*result)[0].data.f32(), nullptr);
      EXPECT_EQ((*result)[0].data.f32()->values,
                std::vector<float>(values.begin(), values.begin() + c.count));
      continue;
    }
    ASSERT_FALSE(result.has_value());
    // `get_if` yields null unless the error holds that alternative.
    const auto* failed = result.error().get_if<EngineError::TensorCreateFailed>();
    ASSERT_NE(failed, nullptr) << result.error().message();
    EXPECT_STREQ(failed->label, c.label);
  }
}

// Inputs are matched to the model by name, and outputs come back in the model's declared order,
// each with its name. Here "output" echoes the int64 rate 16000, "stateN" echoes the state, and
// "input_shape" reports {1, 576}.
TEST(InferenceAdapter, ReturnsEveryOutputInModelOrder) {
  auto backend = load_fixture_model("silero_int64_output.onnx");
  ASSERT_TRUE(backend);
  const std::vector<float> samples(576, 0.25f);
  // 256 values fill the state shape 2 × 1 × 128.
  const std::vector<float> state(256, 0.5f);
  const std::array<std::int64_t, 2> input_shape{1, 576};
  const std::array<std::int64_t, 3> state_shape{2, 1, 128};
  const std::array<std::int64_t, 1> rate{16000}, rate_shape{1};
  // Inputs in another order than the model's: matched by name.
  const std::array<ModelInput, 3> inputs{i64_input("sr", rate, rate_shape),
                                         f32_input("state", state, state_shape),
                                         f32_input("input", samples, input_shape)};
  auto result = backend->run_inference(inputs);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  ASSERT_EQ(result->size(), 3u);
  EXPECT_EQ((*result)[0].name, "output");
  ASSERT_NE((*result)[0].data.i64(), nullptr);
  EXPECT_EQ((*result)[0].data.i64()->values, std::vector<std::int64_t>{16000});
  EXPECT_EQ((*result)[1].name, "stateN");
  EXPECT_EQ((*result)[1].shape, (std::vector<std::int64_t>{2, 1, 128}));
  EXPECT_EQ((*result)[1].data.f32()->values, state);
  EXPECT_EQ((*result)[2].name, "input_shape");
  EXPECT_EQ((*result)[2].data.i64()->values, (std::vector<std::int64_t>{1, 576}));
}

// A scalar output is returned as an empty shape with one value, not as shape {1}.
TEST(InferenceAdapter, ScalarOutputHasOneElementAndNoDimensions) {
  auto backend = load_fixture_model("identity_any_shape.onnx");
  ASSERT_TRUE(backend);
  const std::array<float, 1> x{3.5f};
  const std::array<std::int64_t, 1> n{9};
  const std::array<ModelInput, 2> inputs{f32_input("x", x, {}), i64_input("n", n, {})};
  auto result = backend->run_inference(inputs);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE((*result)[0].shape.empty());
  EXPECT_EQ((*result)[0].data.f32()->values, std::vector<float>{3.5f});
  EXPECT_TRUE((*result)[1].shape.empty());
  EXPECT_EQ((*result)[1].data.i64()->values, std::vector<std::int64_t>{9});
}

// The runtime's rejections surface as `InferenceFailed`. Conversion of a DOUBLE output is reported
// as `BackendError` with the same message on each attempt. A failed run on a second session does
// not stop its next good run.
TEST(InferenceAdapter, FailuresLeaveTheSessionUsable) {
  auto backend = load_fixture_model("silero_double_output.onnx");
  ASSERT_TRUE(backend);
  const std::vector<float> samples(576, 0.25f), state(256, 0.0f);
  const std::array<std::int64_t, 2> input_shape{1, 576};
  const std::array<std::int64_t, 3> state_shape{2, 1, 128};
  const std::array<std::int64_t, 1> rate{16000}, rate_shape{1};
  // The length-taking constructor keeps the embedded NUL, so the name is seven bytes long and is
  // not "input".
  const std::string nul_name("input\0x", 7);

  struct Case {
    const char* what;
    std::vector<ModelInput> inputs;
  };
  const Case runtime_failures[] = {
      {"unknown input name",
       {f32_input("samples", samples, input_shape), f32_input("state", state, state_shape),
        i64_input("sr", rate, rate_shape)}},
      {"name with a NUL",
       {f32_input(nul_name, samples, input_shape), f32_input("state", state, state_shape),
        i64_input("sr", rate, rate_shape)}},
      {"missing input", {f32_input("input", samples, input_shape)}},
      {"wrong element type",
       {f32_input("input", samples, input_shape), f32_input("state", state, state_shape),
        f32_input("sr", std::span(samples).first(1), rate_shape)}},
  };
  for (const Case& c : runtime_failures) {
    SCOPED_TRACE(c.what);
    auto result = backend->run_inference(c.inputs);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is<EngineError::InferenceFailed>()) << result.error().message();
  }

  const std::array<ModelInput, 3> good{f32_input("input", samples, input_shape),
                                       f32_input("state", state, state_shape),
                                       i64_input("sr", rate, rate_shape)};
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto result = backend->run_inference(good);
    ASSERT_FALSE(result.has_value());
    ASSERT_TRUE(result.error().is<EngineError::BackendError>());
    EXPECT_EQ(result.error().message(),
              "ONNX backend error from ort: unsupported output tensor element type for "
              "as_double: DOUBLE");
  }

  // On this model, a run with an unknown name fails and the same session then succeeds with good
  // inputs.
  auto int64_model = load_fixture_model("silero_int64_output.onnx");
  ASSERT_TRUE(int64_model);
  ASSERT_FALSE(int64_model->run_inference(runtime_failures[0].inputs).has_value());
  EXPECT_TRUE(int64_model->run_inference(good).has_value());
}

}  // namespace
}  // namespace orvane
