#include "vad/ort_init.h"

#include "vad/ort_environment.h"
#include "vad/ort_library.h"

namespace orvane {

std::expected<void, OnnxRuntimeError> init_onnx_runtime(
    std::optional<std::string_view> library_path) {
  if (auto loaded = ort::load_runtime_library(library_path); !loaded) return loaded;
  ort::record_runtime_settings();
  return {};
}

// Never destroyed: capture workers may still read them while the process exits.
OnceCell<std::optional<std::string>>& ort_init_library_path() {
  static auto* cell = new OnceCell<std::optional<std::string>>();
  return *cell;
}

OnceCell<std::uint32_t>& ort_init_pid() {
  static auto* cell = new OnceCell<std::uint32_t>();
  return *cell;
}

}  // namespace orvane
