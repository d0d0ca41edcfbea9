// A fake model for the detector: records every call and answers from a
// script. Shared by the detector and capture worker tests.
#pragma once

#include <deque>
#include <functional>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "vad/inference.h"

namespace orvane::fixtures {

struct RecordedCall {
  std::vector<std::string> names;
  std::vector<float> input;
  std::vector<float> state;
  std::vector<std::int64_t> input_shape;
  std::int64_t sample_rate = 0;
};

using Reply = EngineResult<std::vector<ModelOutput>>;

// Once the script runs out it answers with probability 0.5 and
// stateN = state + 1. on_destroy runs when the backend (and so its detector)
// is released.
class ScriptedBackend final : public InferenceBackend {
 public:
  ScriptedBackend(std::vector<RecordedCall>& calls, std::deque<std::function<Reply()>> script,
                  std::function<void()> on_destroy = {})
      : calls_(calls), script_(std::move(script)), on_destroy_(std::move(on_destroy)) {}
  ~ScriptedBackend() override {
    if (on_destroy_) on_destroy_();
  }

  Reply run_inference(std::span<const ModelInput> inputs) override {
    RecordedCall call;
    for (const ModelInput& input : inputs) call.names.emplace_back(input.name);
    const auto& input = inputs[0].data.f32()->values;
    const auto& state = inputs[1].data.f32()->values;
    call.input.assign(input.begin(), input.end());
    call.state.assign(state.begin(), state.end());
    call.input_shape.assign(inputs[0].shape.begin(), inputs[0].shape.end());
    call.sample_rate = inputs[2].data.i64()->values[0];
    calls_.push_back(call);
    if (!script_.empty()) {
      auto next = std::move(script_.front());
      script_.pop_front();
      return next();
    }
    std::vector<float> next_state(call.state);
    for (float& value : next_state) value += 1.0f;
    return answer(0.5f, std::move(next_state));
  }

  static Reply answer(float probability, std::vector<float> state) {
    std::vector<ModelOutput> outputs;
    outputs.push_back({"output", TensorData{TensorData::F32{{probability}}}, {1, 1}});
    outputs.push_back({"stateN", TensorData{TensorData::F32{std::move(state)}}, {2, 1, 128}});
    return outputs;
  }

 private:
  std::vector<RecordedCall>& calls_;
  std::deque<std::function<Reply()>> script_;
  std::function<void()> on_destroy_;
};

// A successful window with this probability, every state value set to state_value.
inline std::function<Reply()> probability(float p, float state_value = 7.0f) {
  return [=] { return ScriptedBackend::answer(p, std::vector<float>(256, state_value)); };
}

// A window whose run fails.
inline std::function<Reply()> inference_failure() {
  return [] {
    return Reply(std::unexpect, EngineError::InferenceFailed{OnnxRuntimeError{6, "boom"}});
  };
}

// count values counting up from start.
inline std::vector<float> ramp(std::size_t count, float start = 0.0f) {
  std::vector<float> values(count);
  std::iota(values.begin(), values.end(), start);
  return values;
}

}  // namespace orvane::fixtures
