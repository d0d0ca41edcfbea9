// The ONNX Runtime implementation of InferenceBackend: one session and the
// model's output names in model order.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "error.h"
#include "vad/inference.h"
#include "vad/ort_environment.h"
#include "vad/ort_handles.h"

namespace orvane {

class OrtSessionBackend final : public InferenceBackend {
 public:
  // Takes the session and the share of the environment it was made on, and
  // reads its output names.
  static std::expected<std::unique_ptr<OrtSessionBackend>, OnnxRuntimeError> create(
      ort::SharedEnvironment environment, ort::SessionHandle session);

  // Stays in place: the name pointers point into output_names_.
  OrtSessionBackend(OrtSessionBackend&&) = delete;
  OrtSessionBackend& operator=(OrtSessionBackend&&) = delete;

  EngineResult<std::vector<ModelOutput>> run_inference(std::span<const ModelInput> inputs) override;

  const std::vector<std::string>& output_names() const { return output_names_; }

 private:
  OrtSessionBackend(ort::SharedEnvironment environment, ort::SessionHandle session,
                    std::vector<std::string> output_names);

  ort::SharedEnvironment environment_;  // declared first: released after the session
  ort::SessionHandle session_;
  std::vector<std::string> output_names_;
  std::vector<const char*> output_name_pointers_;  // into output_names_, for Run
};

}  // namespace orvane
