/*
 * Converts runtime status pointers into OnnxRuntimeError values, reading the code and message
 * before releasing the status. It also builds ORT_FAIL errors for the engine's own checks.
 */
#include "vad/ort_status.h"

#include "utf8.h"
#include "vad/ort_library.h"

namespace orvane::ort {

std::optional<OnnxRuntimeError> take_status(OrtStatus* status) {
  if (status == nullptr) return std::nullopt;
  const OrtApiTable& api = ort_api();
  OnnxRuntimeError error;
  error.code = api.GetErrorCode(status);
  const char* message = api.GetErrorMessage(status);
  error.message = message != nullptr ? lossy_utf8(message) : std::string();
  api.ReleaseStatus(status);
  return error;
}

OnnxRuntimeError engine_ort_error(std::string message) {
  return OnnxRuntimeError{ORT_FAIL, std::move(message)};
}

}  // namespace orvane::ort
