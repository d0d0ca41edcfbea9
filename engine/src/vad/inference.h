// The detector's interface to a model runtime: named tensors in, every
// output of the model copied out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error.h"

namespace orvane {

template <typename T>
using OwnedValues = std::vector<T>;
template <typename T>
using BorrowedValues = std::span<const T>;

// The values of one tensor, of kind F32 (tag 0) or I64 (tag 1).
template <template <typename> class Values>
struct BasicTensorData {
  struct F32 {
    Values<float> values;
  };
  struct I64 {
    Values<std::int64_t> values;
  };
  std::variant<F32, I64> kind;

  const F32* f32() const { return std::get_if<F32>(&kind); }
  const I64* i64() const { return std::get_if<I64>(&kind); }
  std::size_t size() const {
    return std::visit([](const auto& data) { return data.values.size(); }, kind);
  }
};

// Owned values (outputs) and values borrowed from the caller (inputs).
using TensorData = BasicTensorData<OwnedValues>;
using TensorView = BasicTensorData<BorrowedValues>;

// One input for one call; everything is borrowed and only read.
struct ModelInput {
  std::string_view name;
  TensorView data;
  std::span<const std::int64_t> shape;  // outermost first; empty for a scalar
};

// One output, owned by the caller after the call.
struct ModelOutput {
  std::string name;
  TensorData data;
  std::vector<std::int64_t> shape;  // as the runtime reported it after the run
};

class InferenceBackend {
 public:
  virtual ~InferenceBackend() = default;

  // Runs the model once; returns every output of the model in model order.
  virtual EngineResult<std::vector<ModelOutput>> run_inference(
      std::span<const ModelInput> inputs) = 0;
};

// The label a tensor name shows in error messages ("trait_tensor" when unknown).
const char* tensor_label(std::string_view name);

// A BackendError from the "ort" back end with the given text.
EngineError ort_backend_error(std::string text);

}  // namespace orvane
