/*
 * Moves tensor data across the runtime boundary in both directions. prepare_input copies a
 * ModelInput's values and shape into a PreparedInput and checks that every dimension is positive
 * and that their product equals the value count. It then builds a CPU tensor that reads those
 * owned buffers in place. read_output checks that a returned value is a float or int64 tensor in
 * CPU memory, reads its shape and copies its elements into a ModelOutput. Failures carry the
 * tensor's label, except unsupported types, which become backend errors.
 */
#include "vad/ort_tensors.h"

#include <array>
#include <optional>
#include <utility>

#include "vad/ort_status.h"

namespace orvane::ort {

namespace {

// Names of the element types, by their enum value.
std::string element_type_name(ONNXTensorElementDataType type) {
  static constexpr std::array<const char*, 26> kNames{
      "UNDEFINED",      "FLOAT",      "UINT8",          "INT8",       "UINT16",   "INT16",
      "INT32",          "INT64",      "STRING",         "BOOL",       "FLOAT16",  "DOUBLE",
      "UINT32",         "UINT64",     "COMPLEX64",      "COMPLEX128", "BFLOAT16", "FLOAT8E4M3FN",
      "FLOAT8E4M3FNUZ", "FLOAT8E5M2", "FLOAT8E5M2FNUZ", "UINT4",      "INT4",     "FLOAT4E2M1",
      "UINT2",          "INT2"};
  // Codes outside the table, negative or past its end, get a numeric name such as "element type
  // 99".
  if (type >= 0 && static_cast<std::size_t>(type) < kNames.size()) return kNames[type];
  return "element type " + std::to_string(type);
}

std::string shape_text(std::span<const std::int64_t> shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  // Example: {1, 64} gives "[1, 64]", and an empty shape gives "[]".
  return text + "]";
}

// Why the values cannot fill the shape, if they cannot.
std::optional<std::string> shape_problem(std::span<const std::int64_t> shape,
                                         std::size_t value_count) {
  // An empty shape is a scalar and must hold exactly one value.
  std::size_t elements = 1;
  bool overflow = false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] < 1) {
      return "dimension " + std::to_string(i + 1) + " of shape " + shape_text(shape) + " is " +
             std::to_string(shape[i]) + "; every dimension must be at least 1";
    }
    // Once overflow is seen it stays set and no further products are taken, but later dimensions
    // are still checked for being positive.
    overflow =
        overflow || __builtin_mul_overflow(elements, static_cast<std::size_t>(shape[i]), &elements);
  }
  // Example: shape [2, 3] with 5 values fails with "holds 6 elements, but 5 values were given"; a
  // shape [0] fails earlier, on dimension 1.
  if (overflow || elements != value_count) {
    return "shape " + shape_text(shape) + " holds " +
           (overflow ? std::string("too many") : std::to_string(elements)) + " elements, but " +
           std::to_string(value_count) + " values were given";
  }
  return std::nullopt;
}

// Any view whose f32() is null is read as int64.
TensorData copy_values(const TensorView& view) {
  if (const auto* floats = view.f32()) {
    return TensorData{TensorData::F32{{floats->values.begin(), floats->values.end()}}};
  }
  const auto& ints = view.i64()->values;
  return TensorData{TensorData::I64{{ints.begin(), ints.end()}}};
}

}  // namespace

EngineResult<PreparedInput> prepare_input(const OrtApiTable& api, const ModelInput& input) {
  const char* label = tensor_label(input.name);
  // Copying values and shape means the tensor's buffers belong to the returned object, not to the
  // caller's input.
  PreparedInput prepared{std::string(input.name),
                         copy_values(input.data),
                         std::vector<std::int64_t>(input.shape.begin(), input.shape.end()),
                         {}};
  if (auto problem = shape_problem(prepared.shape, prepared.values.size())) {
    return std::unexpected(
        EngineError::TensorCreateFailed{label, engine_ort_error(std::move(*problem))});
  }

  MemoryInfoHandle memory;
  if (auto error = take_status(
          api.CreateMemoryInfo("Cpu", OrtDeviceAllocator, 0, OrtMemTypeDefault, memory.out()))) {
    return std::unexpected(EngineError::TensorCreateFailed{label, std::move(*error)});
  }

  void* data = nullptr;
  std::size_t bytes = 0;
  ONNXTensorElementDataType type;
  if (auto* floats = std::get_if<TensorData::F32>(&prepared.values.kind)) {
    data = floats->values.data();
    // The byte size is element count times element width, so 6 floats give 24 bytes.
    bytes = floats->values.size() * sizeof(float);
    type = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
  } else {
    auto& ints = std::get<TensorData::I64>(prepared.values.kind).values;
    data = ints.data();
    bytes = ints.size() * sizeof(std::int64_t);
    type = ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
  }
  if (auto error = take_status(
          api.CreateTensorWithDataAsOrtValue(memory.get(), data, bytes, prepared.shape.data(),
                                             prepared.shape.size(), type, prepared.tensor.out()))) {
    return std::unexpected(EngineError::TensorCreateFailed{label, std::move(*error)});
  }
  // Returning moves the vectors, which keeps their heap buffers in place, so the tensor's data
  // pointer stays valid.
  return prepared;
}

namespace {

template <typename T>
std::vector<T> copy_elements(const void* data, std::size_t count) {
  const T* first = static_cast<const T*>(data);
  return std::vector<T>(first, first + count);
}

}  // namespace

EngineResult<ModelOutput> read_output(const OrtApiTable& api, const std::string& name,
                                      OrtValue* value) {
  const char* label = tensor_label(name);
  auto extract_failed = [label](OnnxRuntimeError error) {
    return std::unexpected(EngineError::TensorExtractFailed{label, std::move(error)});
  };
  // Shared prefix of both unsupported-type messages, which are returned as backend errors rather
  // than extract failures.
  const std::string unsupported = "unsupported output tensor element type for " + name + ": ";

  ONNXType value_type = ONNX_TYPE_UNKNOWN;
  if (auto error = take_status(api.GetValueType(value, &value_type))) {
    return extract_failed(std::move(*error));
  }
  if (value_type != ONNX_TYPE_TENSOR) {
    return std::unexpected(ort_backend_error(unsupported + "none, the value is not a tensor"));
  }

  TensorInfoHandle info;
  ONNXTensorElementDataType element_type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  std::size_t rank = 0;
  if (auto error = take_status(api.GetTensorTypeAndShape(value, info.out()))) {
    return extract_failed(std::move(*error));
  }
  if (auto error = take_status(api.GetTensorElementType(info.get(), &element_type))) {
    return extract_failed(std::move(*error));
  }
  if (element_type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT &&
      element_type != ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) {
    return std::unexpected(ort_backend_error(unsupported + element_type_name(element_type)));
  }
  if (auto error = take_status(api.GetDimensionsCount(info.get(), &rank))) {
    return extract_failed(std::move(*error));
  }
  // A rank of 0 gives an empty shape, and the element count below is then 1.
  std::vector<std::int64_t> shape(rank);
  if (auto error = take_status(api.GetDimensions(info.get(), shape.data(), rank))) {
    return extract_failed(std::move(*error));
  }

  const OrtMemoryInfo* memory = nullptr;
  if (auto error = take_status(api.GetTensorMemoryInfo(value, &memory))) {
    return extract_failed(std::move(*error));
  }
  OrtMemoryInfoDeviceType device = OrtMemoryInfoDeviceType_CPU;
  api.MemoryInfoGetDeviceType(memory, &device);
  // Elements are copied with plain pointer reads, so memory on any other device is refused before
  // data is touched.
  if (device != OrtMemoryInfoDeviceType_CPU) {
    return extract_failed(engine_ort_error("the tensor's memory is not CPU-accessible"));
  }

  std::size_t count = 1;
  for (std::int64_t dimension : shape) {
    // A negative or zero dimension makes the count 0, so nothing is read: [2, 3] gives 6, while
    // [2, -1] gives 0.
    count = dimension < 0 ? 0 : count * static_cast<std::size_t>(dimension);
    if (count == 0) break;
  }
  void* data = nullptr;
  if (auto error = take_status(api.GetTensorMutableData(value, &data))) {
    return extract_failed(std::move(*error));
  }
  // A null data pointer is accepted only when no elements are to be read.
  if (data == nullptr && count > 0) {
    return extract_failed(engine_ort_error("the tensor has no element data"));
  }

  // Starts as an empty float tensor and is replaced by the copy that matches element_type.
  ModelOutput output{name, TensorData{TensorData::F32{}}, std::move(shape)};
  if (element_type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    output.data = TensorData{TensorData::F32{copy_elements<float>(data, count)}};
  } else {
    output.data = TensorData{TensorData::I64{copy_elements<std::int64_t>(data, count)}};
  }
  return output;
}

}  // namespace orvane::ort
