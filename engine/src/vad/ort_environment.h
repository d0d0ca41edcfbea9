// The runtime's process-wide settings and its one shared environment.
#pragma once

#include <expected>
#include <memory>

#include "error.h"
#include "vad/ort_api.h"

namespace orvane::ort {

struct RuntimeSettings {
  const char* name = "orvane";
  bool telemetry_events = true;
};

// Records the settings once per process; later calls keep the first record.
void record_runtime_settings(RuntimeSettings settings = {});

// The level ORT_LOG selects: exact, case-sensitive names; error otherwise.
OrtLoggingLevel log_level_from(const char* ort_log);

// A share of the environment. Every session holds one, so the environment
// outlives every session, also a session still running when the process
// exits.
using SharedEnvironment = std::shared_ptr<OrtEnv>;

// Creates the environment on first use (log level from ORT_LOG, the recorded
// settings). The process's own share is dropped at exit; the environment is
// released then unless a session still holds it. Needs the library loaded and
// the settings recorded.
std::expected<SharedEnvironment, OnnxRuntimeError> shared_environment();

}  // namespace orvane::ort
