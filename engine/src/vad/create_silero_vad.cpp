/*
 * Builds a Silero detector after checking its configuration. It starts the ONNX runtime the first
 * time one is needed and then loads the model backend from the configured path. A failed runtime
 * start sets neither cell, so a later call tries again.
 */
#include <unistd.h>

#include <utility>

#include "vad/file_status.h"
#include "vad/model_session.h"
#include "vad/ort_init.h"
#include "vad/silero_vad.h"

namespace orvane {

namespace {

bool is_regular_file(const std::string& path) {
  const auto status = file_status(path);
  // stat follows symbolic links, so a link to a regular file passes.
  return status && S_ISREG(status->st_mode);
}

// The once-per-process start; both cells are set only when it succeeds.
EngineResult<void> start_runtime(const std::optional<std::string>& library_path) {
  if (!library_path) {
    if (auto started = init_onnx_runtime(std::nullopt); !started) {
      return std::unexpected(EngineError::RuntimeInitFailed{std::move(started.error())});
    }
  } else {
    if (!is_regular_file(*library_path)) {
      return std::unexpected(
          EngineError::RuntimeLibraryPathInvalid{*library_path, kPathNotRegularFile});
    }
    if (auto started = init_onnx_runtime(*library_path); !started) {
      return std::unexpected(
          EngineError::RuntimeLoadFailed{*library_path, std::move(started.error())});
    }
  }
  ort_init_library_path().set(library_path);
  ort_init_pid().set(static_cast<std::uint32_t>(::getpid()));
  return {};
}

}  // namespace

EngineResult<SileroVad> create_silero_vad(SileroConfig config) {
  if (!silero_window_size(config.sample_rate)) {
    return std::unexpected(EngineError::UnsupportedVadSampleRate{});
  }
  // Written as a negation so that a NaN threshold is rejected too.
  if (!(config.threshold >= 0.0f && config.threshold <= 1.0f)) {
    return std::unexpected(EngineError::InvalidVadThreshold{});
  }
  // The runtime is started only while this cell is unset, and start_runtime sets the cell only on
  // success.
  if (ort_init_library_path().get() == nullptr) {
    if (auto started = start_runtime(config.ort_library_path); !started) {
      return std::unexpected(std::move(started.error()));
    }
  }
  auto model = load_model_backend(config.model_path);
  if (!model) return std::unexpected(std::move(model.error()));
  return SileroVad(std::move(*model), config.sample_rate, config.threshold);
}

}  // namespace orvane
