/*
 * Maps tensor names to the labels shown in error messages, and builds errors for the ONNX runtime
 * back end.
 */
#include "vad/inference.h"

#include <array>
#include <utility>

namespace orvane {

const char* tensor_label(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, const char*>, 5> kLabels{{
      {"input", "input"},
      {"state", "state"},
      {"stateN", "state"},
      {"sr", "sr"},
      {"output", "output"},
  }};
  for (const auto& [tensor, label] : kLabels) {
    // A linear scan over the table, in which both state names share one label.
    if (tensor == name) return label;
  }
  return "trait_tensor";
}

EngineError ort_backend_error(std::string text) {
  return EngineError::BackendError{"ort", std::move(text)};
}

}  // namespace orvane
