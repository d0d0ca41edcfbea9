// OrvaneBridge.start() and stop(): the input stream, the capture worker on
// its own thread, and the chunk callback into JavaScript.
#include <cstring>
#include <string>

#include "capture/capture_worker.h"
#include "lib/capture_class.h"
#include "lib/chunk_callback.h"
#include "napi/values.h"

namespace orvane::node {

namespace {

constexpr std::size_t kWorkerStackBytes = 2 * 1024 * 1024;

// Creates the chunk callback and spawns the worker over a second receiving
// end of the stream's channel. On failure everything made here is released
// again and the detector stays with the object.
napi::JsResult<WorkerThread> spawn_capture_worker(napi_env env, CaptureObject& capture,
                                                  CaptureStream& stream, napi_value callback) {
  auto sink = ChunkCallback::create(env, callback);
  if (!sink) return std::unexpected(std::move(sink.error()));
  CaptureWorkerContext context{
      stream.chunk_receiver.clone(),
      capture.vad,
      capture.running,
      capture.vad_probability,
      std::move(*sink),
      std::uint64_t{capture.frames_per_buffer} * capture.channels,
      capture.format,
  };
  auto worker = WorkerThread::spawn(kWorkerStackBytes, [context = std::move(context)]() mutable {
    capture_worker(std::move(context));
  });
  if (!worker) {
    return napi::fail(
        napi_generic_failure,
        std::string("Failed to spawn the capture worker thread: ") + std::strerror(worker.error()));
  }
  return std::move(*worker);
}

napi::JsResult<void> start(napi_env env, CaptureObject& capture, napi_value callback) {
  if (capture.running->load(std::memory_order_relaxed)) {
    return napi::fail(napi_generic_failure, "audio stream is already running. Call stop() first.");
  }
  auto stream = start_capture_stream(capture.config);
  if (!stream) return std::unexpected(engine_error_to_js(std::move(stream.error())));
  capture.running->store(true, std::memory_order_relaxed);
  auto worker = spawn_capture_worker(env, capture, **stream, callback);
  if (!worker) {
    // As if start() had never been called: a later start() is accepted.
    capture.running->store(false, std::memory_order_relaxed);
    close_capture_stream(**stream);
    return std::unexpected(std::move(worker.error()));
  }
  capture.capture_stream = std::move(*stream);
  capture.worker = std::move(*worker);
  return {};
}

void stop(CaptureObject& capture) {
  capture.running->store(false, std::memory_order_relaxed);
  if (capture.capture_stream) {
    // Disconnects the channel: the worker takes what is queued and ends.
    close_capture_stream(*capture.capture_stream);
    capture.capture_stream.reset();
  }
  // After the join the worker has let go of the detector, which stays here
  // for the next start().
  if (capture.worker) {
    capture.worker->join();
    capture.worker.reset();
  }
}

}  // namespace

napi::JsResult<napi_value> capture_start(napi_env env, CaptureObject& capture,
                                         napi_value callback) {
  if (auto started = start(env, capture, callback); !started) {
    return std::unexpected(std::move(started.error()));
  }
  return napi::get_undefined(env);
}

napi::JsResult<napi_value> capture_stop(napi_env env, CaptureObject& capture, napi_value) {
  stop(capture);
  return napi::get_undefined(env);
}

}  // namespace orvane::node
