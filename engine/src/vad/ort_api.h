// Our own minimal view of ONNX Runtime's C API (API version 24): only the
// handle types, enum values and function-table slots this engine uses.
// The table is append-only, so a slot's index and signature never change.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane::ort {

// Passed to GetApi in load_runtime_library; a null table there stops loading before any slot is
// read.
inline constexpr std::uint32_t kApiVersion = 24;

// Opaque runtime types: only pointers to them cross the boundary, so they are declared here and
// never defined.
struct OrtStatus;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtRunOptions;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtAllocator;

// The fixed 32-bit underlying type lets any code that GetErrorCode returns be held, even codes not
// listed. ORT_FAIL marks the engine's own checks, ORT_NO_SUCHFILE a missing model file and
// ORT_INVALID_ARGUMENT a bad input name.
enum OrtErrorCode : std::int32_t {
  ORT_OK = 0,
  ORT_FAIL = 1,
  ORT_INVALID_ARGUMENT = 2,
  ORT_NO_SUCHFILE = 3,
};

// log_level_from maps the ORT_LOG text onto these levels and falls back to ERROR.
enum OrtLoggingLevel : std::int32_t {
  ORT_LOGGING_LEVEL_VERBOSE = 0,
  ORT_LOGGING_LEVEL_INFO = 1,
  ORT_LOGGING_LEVEL_WARNING = 2,
  ORT_LOGGING_LEVEL_ERROR = 3,
  ORT_LOGGING_LEVEL_FATAL = 4,
};

// Only FLOAT and INT64 are built as inputs or accepted as outputs. Other values are named from
// ort_tensors' own table in error messages.
enum ONNXTensorElementDataType : std::int32_t {
  ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED = 0,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT = 1,
  ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 = 7,
};

// read_output refuses any value type other than TENSOR as unsupported.
enum ONNXType : std::int32_t {
  ONNX_TYPE_UNKNOWN = 0,
  ONNX_TYPE_TENSOR = 1,
};

// prepare_input describes its CPU input memory with OrtDeviceAllocator.
enum OrtAllocatorType : std::int32_t {
  OrtDeviceAllocator = 0,
  OrtArenaAllocator = 1,
};

enum OrtMemType : std::int32_t {
  OrtMemTypeDefault = 0,
};

// read_output refuses any device type other than CPU before it reads element data.
enum OrtMemoryInfoDeviceType : std::int32_t {
  OrtMemoryInfoDeviceType_CPU = 0,
};

// X(slot, name, return type, parameter list): the one list from which the
// typed table and its loader are made.
#define ORVANE_ORT_API_SLOTS(X)                                                                    \
  X(1, GetErrorCode, OrtErrorCode, (const OrtStatus*))                                             \
  X(2, GetErrorMessage, const char*, (const OrtStatus*))                                           \
  X(3, CreateEnv, OrtStatus*, (OrtLoggingLevel, const char*, OrtEnv**))                            \
  X(5, EnableTelemetryEvents, OrtStatus*, (const OrtEnv*))                                         \
  X(7, CreateSession, OrtStatus*,                                                                  \
    (const OrtEnv*, const char*, const OrtSessionOptions*, OrtSession**))                          \
  X(9, Run, OrtStatus*,                                                                            \
    (OrtSession*, const OrtRunOptions*, const char* const*, const OrtValue* const*, std::size_t,   \
     const char* const*, std::size_t, OrtValue**))                                                 \
  X(10, CreateSessionOptions, OrtStatus*, (OrtSessionOptions**))                                   \
  X(24, SetIntraOpNumThreads, OrtStatus*, (OrtSessionOptions*, int))                               \
  X(31, SessionGetOutputCount, OrtStatus*, (const OrtSession*, std::size_t*))                      \
  X(37, SessionGetOutputName, OrtStatus*, (const OrtSession*, std::size_t, OrtAllocator*, char**)) \
  X(49, CreateTensorWithDataAsOrtValue, OrtStatus*,                                                \
    (const OrtMemoryInfo*, void*, std::size_t, const std::int64_t*, std::size_t,                   \
     ONNXTensorElementDataType, OrtValue**))                                                       \
  X(51, GetTensorMutableData, OrtStatus*, (OrtValue*, void**))                                     \
  X(60, GetTensorElementType, OrtStatus*,                                                          \
    (const OrtTensorTypeAndShapeInfo*, ONNXTensorElementDataType*))                                \
  X(61, GetDimensionsCount, OrtStatus*, (const OrtTensorTypeAndShapeInfo*, std::size_t*))          \
  X(62, GetDimensions, OrtStatus*, (const OrtTensorTypeAndShapeInfo*, std::int64_t*, std::size_t)) \
  X(65, GetTensorTypeAndShape, OrtStatus*, (const OrtValue*, OrtTensorTypeAndShapeInfo**))         \
  X(67, GetValueType, OrtStatus*, (const OrtValue*, ONNXType*))                                    \
  X(68, CreateMemoryInfo, OrtStatus*,                                                              \
    (const char*, OrtAllocatorType, int, OrtMemType, OrtMemoryInfo**))                             \
  X(76, AllocatorFree, OrtStatus*, (OrtAllocator*, void*))                                         \
  X(78, GetAllocatorWithDefaultOptions, OrtStatus*, (OrtAllocator**))                              \
  X(92, ReleaseEnv, void, (OrtEnv*))                                                               \
  X(93, ReleaseStatus, void, (OrtStatus*))                                                         \
  X(94, ReleaseMemoryInfo, void, (OrtMemoryInfo*))                                                 \
  X(95, ReleaseSession, void, (OrtSession*))                                                       \
  X(96, ReleaseValue, void, (OrtValue*))                                                           \
  X(99, ReleaseTensorTypeAndShapeInfo, void, (OrtTensorTypeAndShapeInfo*))                         \
  X(100, ReleaseSessionOptions, void, (OrtSessionOptions*))                                        \
  X(194, GetTensorMemoryInfo, OrtStatus*, (const OrtValue*, const OrtMemoryInfo**))                \
  X(225, MemoryInfoGetDeviceType, void, (const OrtMemoryInfo*, OrtMemoryInfoDeviceType*))

// The slots above as typed function pointers, read once from the runtime's table.
struct OrtApiTable {
// Each listed slot becomes a function-pointer member with the slot's name, null until
// read_api_table assigns it.
#define ORVANE_ORT_DECLARE_SLOT(slot, name, ret, params) ret(*name) params = nullptr;
  ORVANE_ORT_API_SLOTS(ORVANE_ORT_DECLARE_SLOT)
#undef ORVANE_ORT_DECLARE_SLOT
};

// What the exported OrtGetApiBase returns.
struct OrtApiBase {
  // Called with kApiVersion; the untyped table it returns is rejected when null.
  const void* (*GetApi)(std::uint32_t version);
  // Its text must pass runtime_version_supported before the table is requested.
  const char* (*GetVersionString)();
};

using GetApiBaseFn = const OrtApiBase* (*)();

// Copies the slots we use out of the runtime's raw table.
OrtApiTable read_api_table(const void* const* raw_table);

}  // namespace orvane::ort
