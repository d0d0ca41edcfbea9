// Loading a model file into an ONNX Runtime session behind InferenceBackend.
#pragma once

#include <memory>
#include <string>

#include "error.h"
#include "vad/inference.h"

namespace orvane {

// A session with one intra-op thread on the shared environment. Fails with
// SessionBuilderFailed, SessionThreadsFailed or ModelLoadFailed. The runtime
// must have been started.
EngineResult<std::unique_ptr<InferenceBackend>> load_model_backend(const std::string& model_path);

}  // namespace orvane
