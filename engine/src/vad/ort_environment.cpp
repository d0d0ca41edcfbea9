/*
 * Keeps one runtime environment per process behind a mutex. The first shared_environment call
 * creates it with the recorded name, the ORT_LOG level and optional telemetry, and later calls
 * return copies of the same shared pointer. Settings are written once through call_once and then
 * read without it, so they must be recorded before the first environment is made. At exit the
 * process drops its own share, and the environment is freed only when the last session's share
 * goes.
 */
#include "vad/ort_environment.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "vad/ort_library.h"
#include "vad/ort_status.h"

namespace orvane::ort {

namespace {

std::once_flag settings_once;
RuntimeSettings recorded_settings;

std::mutex environment_mutex;
// The process's share, guarded by environment_mutex. Never destroyed itself,
// so no static destructor races a thread that still runs.
SharedEnvironment* environment = nullptr;

void release_environment_at_exit() {
  std::lock_guard lock(environment_mutex);
  if (environment != nullptr) environment->reset();
}

}  // namespace

void record_runtime_settings(RuntimeSettings settings) {
  std::call_once(settings_once, [&] { recorded_settings = settings; });
}

OrtLoggingLevel log_level_from(const char* ort_log) {
  if (ort_log == nullptr) return ORT_LOGGING_LEVEL_ERROR;
  std::string_view value(ort_log);
  if (value == "verbose") return ORT_LOGGING_LEVEL_VERBOSE;
  if (value == "info") return ORT_LOGGING_LEVEL_INFO;
  if (value == "warning") return ORT_LOGGING_LEVEL_WARNING;
  if (value == "fatal") return ORT_LOGGING_LEVEL_FATAL;
  return ORT_LOGGING_LEVEL_ERROR;
}

std::expected<SharedEnvironment, OnnxRuntimeError> shared_environment() {
  std::lock_guard lock(environment_mutex);
  // A share emptied by the exit hook tests false, so a later call builds a fresh environment into
  // the same slot.
  if (environment != nullptr && *environment) return *environment;

  const OrtApiTable& api = ort_api();
  OrtEnv* created = nullptr;
  if (auto error = take_status(api.CreateEnv(log_level_from(std::getenv("ORT_LOG")),
                                             recorded_settings.name, &created))) {
    return std::unexpected(std::move(*error));
  }
  // If telemetry cannot be enabled, the new environment is released before returning, so nothing
  // is left open.
  if (recorded_settings.telemetry_events) {
    if (auto error = take_status(api.EnableTelemetryEvents(created))) {
      api.ReleaseEnv(created);
      return std::unexpected(std::move(*error));
    }
  }
  const bool first = environment == nullptr;
  // The slot is allocated and the exit hook registered only the first time, so the hook runs once
  // however often the environment is rebuilt.
  if (first) environment = new SharedEnvironment();
  *environment = SharedEnvironment(created, [](OrtEnv* env) { ort_api().ReleaseEnv(env); });
  if (first) std::atexit(release_environment_at_exit);
  return *environment;
}

}  // namespace orvane::ort
