/*
 * Builds an inference backend from a model file. It takes a share of the process-wide environment
 * and makes session options limited to one intra-op thread. It then checks that the file exists,
 * creates the session and passes the session and the environment share to OrtSessionBackend. Each
 * step maps its failure to its own EngineError variant, and every failure from the file check
 * onward is reported as ModelLoadFailed carrying the path.
 */
#include "vad/model_session.h"

#include <utility>

#include "utf8.h"
#include "vad/file_status.h"
#include "vad/ort_environment.h"
#include "vad/ort_handles.h"
#include "vad/ort_session_backend.h"
#include "vad/ort_status.h"

namespace orvane {

EngineResult<std::unique_ptr<InferenceBackend>> load_model_backend(const std::string& model_path) {
  const ort::OrtApiTable& api = ort::ort_api();

  auto environment = ort::shared_environment();
  if (!environment) return std::unexpected(EngineError::SessionBuilderFailed{environment.error()});
  ort::SessionOptionsHandle options;
  if (auto error = ort::take_status(api.CreateSessionOptions(options.out()))) {
    return std::unexpected(EngineError::SessionBuilderFailed{std::move(*error)});
  }
  if (auto error = ort::take_status(api.SetIntraOpNumThreads(options.get(), 1))) {
    return std::unexpected(EngineError::SessionThreadsFailed{std::move(*error)});
  }

  // Every later failure goes through this, so the caller always learns which file could not be
  // loaded.
  auto load_failed = [&model_path](OnnxRuntimeError error) {
    return std::unexpected(EngineError::ModelLoadFailed{model_path, std::move(error)});
  };
  // Checked before CreateSession so a missing file yields ORT_NO_SUCHFILE and a message naming the
  // path.
  if (!file_status(model_path)) {
    return load_failed(OnnxRuntimeError{ort::ORT_NO_SUCHFILE,
                                        "File at `" + lossy_utf8(model_path) + "` does not exist"});
  }
  ort::SessionHandle session;
  if (auto error = ort::take_status(api.CreateSession(environment->get(), model_path.c_str(),
                                                      options.get(), session.out()))) {
    return load_failed(std::move(*error));
  }
  // The options matter only while the session is created, so they are released here and are not
  // kept for the backend's lifetime.
  options.reset();

  auto backend = OrtSessionBackend::create(std::move(*environment), std::move(session));
  if (!backend) return load_failed(std::move(backend.error()));
  return std::unique_ptr<InferenceBackend>(std::move(*backend));
}

}  // namespace orvane
