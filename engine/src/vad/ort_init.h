// The once-per-process start of ONNX Runtime and the cells that record it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "vad/once_cell.h"

namespace orvane {

// Loads the runtime library (once per process) and records the environment
// settings; the environment itself is made by the first model session.
std::expected<void, OnnxRuntimeError> init_onnx_runtime(
    std::optional<std::string_view> library_path);

// The library path the successful start was given (none: the default search).
// While it is set, detector creation skips the start.
OnceCell<std::optional<std::string>>& ort_init_library_path();

// The id of the process in which the runtime was started.
OnceCell<std::uint32_t>& ort_init_pid();

}  // namespace orvane
