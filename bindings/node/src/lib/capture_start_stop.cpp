// OrvaneBridge.start() and stop(): the input stream, the capture worker on
// its own thread, and the chunk callback into JavaScript.
#include <cstring>
#include <string>

#include "capture/capture_worker.h"
#include "lib/capture_bridge.h"
#include "lib/chunk_callback.h"
#include "napi/values.h"

namespace orvane::node {

namespace {

constexpr std::size_t kWorkerStackBytes = 2 * 1024 * 1024;

// Creates the chunk callback and spawns the worker over a second receiving
// end of the stream's channel. On failure everything made here is released
// again and the detector stays with the object.
napi::JsResult<WorkerThread> spawn_capture_worker(napi_env env, CaptureBridge& bridge,
                                                  CaptureStream& stream, napi_value callback) {
  auto sink = ChunkCallback::create(env, callback);
  if (!sink) return std::unexpected(std::move(sink.error()));
  CaptureWorkerContext context{
      stream.chunk_receiver.clone(),
      bridge.vad,
      bridge.running,
      bridge.vad_probability,
      std::move(*sink),
      std::uint64_t{bridge.frames_per_buffer} * bridge.channels,
      bridge.format,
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

napi::JsResult<void> start(napi_env env, CaptureBridge& bridge, napi_value callback) {
  if (bridge.running->load(std::memory_order_relaxed)) {
    return napi::fail(napi_generic_failure, "audio stream is already running. Call stop() first.");
  }
  auto stream = start_capture_stream(bridge.config);
  if (!stream) return std::unexpected(engine_error_to_js(std::move(stream.error())));
  bridge.running->store(true, std::memory_order_relaxed);
  auto worker = spawn_capture_worker(env, bridge, **stream, callback);
  if (!worker) {
    // As if start() had never been called: a later start() is accepted.
    bridge.running->store(false, std::memory_order_relaxed);
    close_capture_stream(**stream);
    return std::unexpected(std::move(worker.error()));
  }
  bridge.capture_stream = std::move(*stream);
  bridge.worker = std::move(*worker);
  return {};
}

void stop(CaptureBridge& bridge) {
  bridge.running->store(false, std::memory_order_relaxed);
  if (bridge.capture_stream) {
    // Disconnects the channel: the worker takes what is queued and ends.
    close_capture_stream(*bridge.capture_stream);
    bridge.capture_stream.reset();
  }
  // After the join the worker has let go of the detector, which stays here
  // for the next start().
  if (bridge.worker) {
    bridge.worker->join();
    bridge.worker.reset();
  }
}

}  // namespace

napi_value bridge_start(napi_env env, napi_callback_info info) {
  return napi::run_member(env, [&]() -> napi::JsResult<napi_value> {
    auto call = napi::read_call_info(env, info);
    if (!call) return std::unexpected(call.error());
    auto bridge = napi::unwrap<CaptureBridge>(env, call->this_arg);
    if (!bridge) return std::unexpected(bridge.error());
    if (auto started = start(env, **bridge, call->arg); !started) {
      return std::unexpected(std::move(started.error()));
    }
    return napi::get_undefined(env);
  });
}

napi_value bridge_stop(napi_env env, napi_callback_info info) {
  return napi::run_member(env, [&]() -> napi::JsResult<napi_value> {
    auto bridge = napi::unwrap_this<CaptureBridge>(env, info);
    if (!bridge) return std::unexpected(bridge.error());
    stop(**bridge);
    return napi::get_undefined(env);
  });
}

}  // namespace orvane::node
