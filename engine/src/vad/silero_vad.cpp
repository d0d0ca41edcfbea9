/*
 * Buffers incoming samples and scores each complete window with the model, reporting the highest
 * probability seen in one call. process appends samples to window_buffer_, builds window_input_ as
 * the carried context followed by one window, and hands it to score_window. score_window runs the
 * backend with that input, the recurrent state and the sample rate, then checks both outputs. Only
 * after every check passes does it overwrite model_state_ and context_, so a failed window leaves
 * them as the last good window set them.
 */
#include "vad/silero_vad.h"

#include <array>
#include <cassert>
#include <string_view>

namespace orvane {

namespace {

// The values of the first output with this name, which must be f32.
EngineResult<std::span<const float>> f32_output(const std::vector<ModelOutput>& outputs,
                                                std::string_view name) {
  // Outputs are searched in order, so a later output with the same name is never looked at.
  for (const ModelOutput& output : outputs) {
    if (output.name != name) continue;
    const auto* values = output.data.f32();
    if (values == nullptr) {
      return std::unexpected(
          ort_backend_error("Silero output `" + std::string(name) + "` must be f32"));
    }
    // The span views the output's own vector and is valid only while `outputs` lives; score_window
    // copies out of it before returning.
    return std::span<const float>(values->values);
  }
  return std::unexpected(
      ort_backend_error("Silero output `" + std::string(name) + "` missing from session run"));
}

}  // namespace

std::optional<std::size_t> silero_window_size(std::uint32_t sample_rate) {
  if (sample_rate == 16000) return 512;
  if (sample_rate == 8000) return 256;
  return std::nullopt;
}

SileroVad::SileroVad(std::unique_ptr<InferenceBackend> model, std::uint32_t sample_rate,
                     float threshold)
    : model_state_(kStateSize, 0.0f),
      model_(std::move(model)),
      window_size_(silero_window_size(sample_rate).value_or(0)),
      context_size_(window_size_ / 8),
      sample_rate_(sample_rate),
      threshold_(threshold) {
  // context_size_ is window_size_ / 8: 64 samples at 16000 Hz, 32 at 8000 Hz.
  assert(window_size_ != 0);
  // The context starts as zeros, so at 16000 Hz the first model input is 64 zeros followed by the
  // first 512 samples, 576 values in all.
  context_.assign(context_size_, 0.0f);
}

EngineResult<VadScore> SileroVad::process(std::span<const float> samples) {
  window_buffer_.insert(window_buffer_.end(), samples.begin(), samples.end());
  // Windows are taken from the front by offset and the buffer is shifted once
  // at the end, so a long chunk costs linear time.
  std::size_t consumed = 0;
  // Called on both exits, this erases only whole consumed windows and keeps the partial remainder
  // for the next call.
  auto drop_consumed = [&] {
    window_buffer_.erase(window_buffer_.begin(),
                         window_buffer_.begin() + static_cast<std::ptrdiff_t>(consumed));
  };
  VadScore score;
  // consumed never exceeds the size, so the subtraction cannot wrap. Example at 512: 100 buffered
  // plus 1000 new gives windows at offsets 0 and 512, and 1100 - 1024 = 76 samples stay buffered.
  while (window_buffer_.size() - consumed >= window_size_) {
    const auto window_begin = window_buffer_.begin() + static_cast<std::ptrdiff_t>(consumed);
    window_input_.clear();
    window_input_.insert(window_input_.end(), context_.begin(), context_.end());
    window_input_.insert(window_input_.end(), window_begin,
                         window_begin + static_cast<std::ptrdiff_t>(window_size_));
    // Consuming before scoring means a failed window is not retried on the next call.
    consumed += window_size_;  // a failing window is consumed too

    auto probability = score_window(window_input_);
    if (!probability) {
      drop_consumed();
      return std::unexpected(std::move(probability.error()));
    }
    ++score.windows;
    // The comparison is false for NaN and the score starts at 0, so NaN is skipped and the result
    // never drops below 0.
    if (*probability > score.probability) score.probability = *probability;
  }
  drop_consumed();
  return score;
}

EngineResult<float> SileroVad::score_window(std::span<const float> input) {
  // A batch of one: {1, 576} at 16000 Hz.
  const std::array<std::int64_t, 2> input_shape{1, static_cast<std::int64_t>(input.size())};
  static constexpr std::array<std::int64_t, 3> kStateShape{2, 1, 128};
  static constexpr std::array<std::int64_t, 1> kRateShape{1};
  const std::array<std::int64_t, 1> rate{sample_rate_};
  const std::array<ModelInput, 3> inputs{{
      {"input", TensorView{TensorView::F32{input}}, input_shape},
      {"state", TensorView{TensorView::F32{model_state_}}, kStateShape},
      {"sr", TensorView{TensorView::I64{rate}}, kRateShape},
  }};
  // The inputs are views over input, model_state_ and rate, which all outlive this call.
  auto outputs = model_->run_inference(inputs);
  if (!outputs) return std::unexpected(std::move(outputs.error()));

  auto probabilities = f32_output(*outputs, "output");
  if (!probabilities) return std::unexpected(std::move(probabilities.error()));
  if (probabilities->empty()) {
    return std::unexpected(ort_backend_error("Silero output `output` holds no element"));
  }
  auto next_state = f32_output(*outputs, "stateN");
  if (!next_state) return std::unexpected(std::move(next_state.error()));
  // This size check also keeps the copy below from writing past model_state_.
  if (next_state->size() != model_state_.size()) {
    return std::unexpected(ort_backend_error("Silero output `stateN` must hold " +
                                             std::to_string(model_state_.size()) + " values"));
  }

  std::copy(next_state->begin(), next_state->end(), model_state_.begin());
  // The next context is the last context_size_ values of this input, which lie within the window
  // just scored because the window is longer than the context.
  std::copy(input.end() - static_cast<std::ptrdiff_t>(context_size_), input.end(),
            context_.begin());
  return probabilities->front();
}

}  // namespace orvane
