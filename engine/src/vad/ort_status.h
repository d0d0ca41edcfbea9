// Turning the runtime's status objects into engine values.
#pragma once

#include <optional>
#include <string>

#include "error.h"
#include "vad/ort_api.h"

namespace orvane::ort {

// Takes ownership of a call's status: nothing on success, else its code and
// message (invalid UTF-8 repaired); the status is released either way.
std::optional<OnnxRuntimeError> take_status(OrtStatus* status);

// An error raised by the engine's own checks around the runtime.
OnnxRuntimeError engine_ort_error(std::string message);

}  // namespace orvane::ort
