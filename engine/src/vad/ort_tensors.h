// Copying engine tensors into runtime values and runtime outputs back out.
#pragma once

#include <string>
#include <vector>

#include "error.h"
#include "vad/inference.h"
#include "vad/ort_handles.h"

namespace orvane::ort {

// One input copied for the runtime; the tensor is released before its values.
struct PreparedInput {
  std::string name;
  TensorData values;
  std::vector<std::int64_t> shape;
  ValueHandle tensor;
};

// Copies the input and makes a CPU tensor over the copy, after checking that
// the values fill the shape: TensorCreateFailed otherwise.
EngineResult<PreparedInput> prepare_input(const OrtApiTable& api, const ModelInput& input);

// Copies a float or int64 tensor out of a returned value: BackendError for
// any other value, TensorExtractFailed when its data cannot be read.
EngineResult<ModelOutput> read_output(const OrtApiTable& api, const std::string& name,
                                      OrtValue* value);

}  // namespace orvane::ort
