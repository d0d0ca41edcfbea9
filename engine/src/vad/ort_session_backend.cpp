/*
 * Wraps one session as an InferenceBackend. create reads the model's output names once, through
 * the default allocator, and the constructor keeps C-string pointers to them for every Run.
 * run_inference prepares each input tensor, refuses names with an embedded NUL and asks Run for
 * every output in model order. It then takes ownership of whatever Run returned and copies each
 * output into a ModelOutput. The backend holds an environment share so the environment outlives
 * the session.
 */
#include "vad/ort_session_backend.h"

#include <utility>

#include "utf8.h"
#include "vad/ort_status.h"
#include "vad/ort_tensors.h"

namespace orvane {

using ort::OrtApiTable;

OrtSessionBackend::OrtSessionBackend(ort::SharedEnvironment environment, ort::SessionHandle session,
                                     std::vector<std::string> output_names)
    : environment_(std::move(environment)),
      session_(std::move(session)),
      output_names_(std::move(output_names)) {
  // The pointers stay valid because output_names_ is not changed after construction and the object
  // cannot be moved.
  output_name_pointers_.reserve(output_names_.size());
  for (const std::string& name : output_names_) output_name_pointers_.push_back(name.c_str());
}

std::expected<std::unique_ptr<OrtSessionBackend>, OnnxRuntimeError> OrtSessionBackend::create(
    ort::SharedEnvironment environment, ort::SessionHandle session) {
  const OrtApiTable& api = ort::ort_api();
  ort::OrtAllocator* allocator = nullptr;
  if (auto error = ort::take_status(api.GetAllocatorWithDefaultOptions(&allocator))) {
    return std::unexpected(std::move(*error));
  }
  std::size_t count = 0;
  if (auto error = ort::take_status(api.SessionGetOutputCount(session.get(), &count))) {
    return std::unexpected(std::move(*error));
  }
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    if (auto error =
            ort::take_status(api.SessionGetOutputName(session.get(), i, allocator, &name))) {
      return std::unexpected(std::move(*error));
    }
    // The runtime-allocated name is copied into a std::string before it is handed back to the
    // allocator.
    names.emplace_back(name);
    ort::take_status(api.AllocatorFree(allocator, name));
  }
  return std::unique_ptr<OrtSessionBackend>(
      new OrtSessionBackend(std::move(environment), std::move(session), std::move(names)));
}

EngineResult<std::vector<ModelOutput>> OrtSessionBackend::run_inference(
    std::span<const ModelInput> inputs) {
  const OrtApiTable& api = ort::ort_api();

  std::vector<ort::PreparedInput> prepared;
  prepared.reserve(inputs.size());
  for (const ModelInput& input : inputs) {
    auto tensor = ort::prepare_input(api, input);
    if (!tensor) return std::unexpected(std::move(tensor.error()));
    prepared.push_back(std::move(*tensor));
  }

  std::vector<const char*> input_names;
  std::vector<const ort::OrtValue*> input_values;
  input_names.reserve(prepared.size());
  input_values.reserve(prepared.size());
  for (const ort::PreparedInput& input : prepared) {
    // The runtime reads names up to a NUL; a name holding one would run the wrong input.
    if (input.name.find('\0') != std::string::npos) {
      return std::unexpected(EngineError::InferenceFailed{
          OnnxRuntimeError{ort::ORT_INVALID_ARGUMENT,
                           "input name holds a NUL character: " + lossy_utf8(input.name)}});
    }
    input_names.push_back(input.name.c_str());
    input_values.push_back(input.tensor.get());
  }

  // One null slot per output, which Run fills with new values the caller then owns.
  std::vector<ort::OrtValue*> raw_outputs(output_names_.size(), nullptr);
  auto run_error = ort::take_status(
      api.Run(session_.get(), nullptr, input_names.data(), input_values.data(), input_values.size(),
              output_name_pointers_.data(), output_name_pointers_.size(), raw_outputs.data()));
  // The input tensors read prepared's buffers in place, so those buffers are dropped only after
  // Run has returned.
  prepared.clear();
  std::vector<ort::ValueHandle> returned;
  returned.reserve(raw_outputs.size());
  // The values are wrapped before the error check, so anything Run returned is released on the
  // failure path too.
  for (ort::OrtValue* value : raw_outputs) returned.emplace_back(value);
  if (run_error) return std::unexpected(EngineError::InferenceFailed{std::move(*run_error)});

  std::vector<ModelOutput> outputs;
  outputs.reserve(returned.size());
  // Outputs come back in the order requested, which pairs returned[i] with output_names_[i].
  for (std::size_t i = 0; i < returned.size(); ++i) {
    auto output = ort::read_output(api, output_names_[i], returned[i].get());
    if (!output) return std::unexpected(std::move(output.error()));
    outputs.push_back(std::move(*output));
  }
  return outputs;
}

}  // namespace orvane
