// The Silero voice activity detector: cuts samples into model windows, runs
// the model once per window and carries its state and context along.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error.h"
#include "vad/inference.h"

namespace orvane {

struct SileroConfig {
  std::string model_path;
  std::optional<std::string> ort_library_path;
  std::uint32_t sample_rate = 16000;
  float threshold = 0.5f;
};

// 512 samples at 16000 Hz, 256 at 8000 Hz, none for any other rate.
std::optional<std::size_t> silero_window_size(std::uint32_t sample_rate);

// What one call of SileroVad::process made of its samples.
struct VadScore {
  // The highest speech probability among the windows completed: never below
  // 0, NaN ignored, 0 when none was completed.
  float probability = 0.0f;
  // How many windows the call completed and scored; 0 says there is no new
  // score, whatever the probability reads.
  std::size_t windows = 0;
};

// Used by one thread at a time: the capture object, then the capture worker.
class SileroVad {
 public:
  static constexpr std::size_t kStateSize = 2 * 1 * 128;

  // sample_rate must be one that silero_window_size accepts.
  SileroVad(std::unique_ptr<InferenceBackend> model, std::uint32_t sample_rate, float threshold);

  // Scores every window these samples complete. A failing window is consumed,
  // state and context keep what the last good window left, and the scores of
  // the call's earlier windows are not returned.
  EngineResult<VadScore> process(std::span<const float> samples);

  std::span<const float> model_state() const { return model_state_; }
  std::span<const float> context() const { return context_; }
  std::size_t buffered_samples() const { return window_buffer_.size(); }
  std::size_t window_size() const { return window_size_; }
  std::size_t context_size() const { return context_size_; }
  std::uint32_t sample_rate() const { return sample_rate_; }
  float threshold() const { return threshold_; }

 private:
  // Runs one window (context then samples); updates state and context only
  // when every output check passes.
  EngineResult<float> score_window(std::span<const float> input);

  std::vector<float> model_state_;
  std::vector<float> window_buffer_;
  std::vector<float> context_;
  std::vector<float> window_input_;  // context then one window; reused per window
  std::unique_ptr<InferenceBackend> model_;
  std::size_t window_size_;
  std::size_t context_size_;
  std::uint32_t sample_rate_;
  float threshold_;
};

// Checks rate then threshold, starts ONNX Runtime once per process, and loads
// the model into a one-thread session.
EngineResult<SileroVad> create_silero_vad(SileroConfig config);

}  // namespace orvane
