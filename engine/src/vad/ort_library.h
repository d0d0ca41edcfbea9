// The ONNX Runtime shared library, opened at run time once per process and
// never unloaded, and the function table it hands out.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "vad/ort_api.h"

namespace orvane::ort {

// Loads the library unless one is already loaded in this process (then the
// path is ignored). The name is library_path, else ORT_DYLIB_PATH, else the
// platform's default file name. On failure nothing stays open or recorded.
std::expected<void, OnnxRuntimeError> load_runtime_library(
    std::optional<std::string_view> library_path);

bool runtime_library_loaded();

// The loaded table. Only valid once load_runtime_library has succeeded, which
// every holder of a runtime handle implies.
const OrtApiTable& ort_api();

// The name that would be loaded for this library_path (ORT_DYLIB_PATH and the
// default name applied), before it is resolved against the executable's folder.
std::string library_name_to_load(std::optional<std::string_view> library_path);

// A relative name is used from the executable's folder when it exists there.
std::string resolve_library_name(const std::string& name);

// The second dot-separated field must be a 32-bit decimal number (an optional
// "+" before it) of at least 24.
bool runtime_version_supported(std::string_view version);

}  // namespace orvane::ort
