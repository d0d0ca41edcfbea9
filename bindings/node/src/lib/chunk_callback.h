// ChunkCallback: the capture worker's sink, a thread-safe function over the
// JavaScript callback of start(), which receives each chunk as
// callback(null, buffer).
#pragma once

#include <node_api.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "capture/chunk_sink.h"
#include "napi/errors.h"
#include "napi/threadsafe_function.h"

namespace orvane::node {

// Owned by the capture worker's context; the worker's release of it releases
// the thread-safe function.
class ChunkCallback final : public ChunkSink {
 public:
  // Creates the thread-safe function over `callback` (unbounded queue, one
  // thread, call_js_callback on the JavaScript thread). Fails with the
  // host's status when `callback` is not a function or a value cannot be made.
  static napi::JsResult<std::shared_ptr<ChunkCallback>> create(napi_env env, napi_value callback);

  // Capture worker thread; never blocks. Queues the bytes for JavaScript;
  // bytes the host refuses, or that come after the function was finalized,
  // are freed here.
  void deliver(std::vector<std::uint8_t> bytes) override;

 private:
  explicit ChunkCallback(std::shared_ptr<napi::ThreadsafeFunction> function)
      : function_(std::move(function)) {}
  std::shared_ptr<napi::ThreadsafeFunction> function_;
};

// JavaScript thread, once per queued chunk (`data` is its byte vector, freed
// here or by its Buffer). Calls callback(null, buffer) with `this` undefined:
// the Buffer is external where the host allows it, else a copy. A Buffer that
// cannot be made calls callback(error) instead. An exception the callback
// throws, or any other failed call, becomes an uncaught exception. With no
// environment or callback (teardown) the chunk is only freed.
void call_js_callback(napi_env env, napi_value callback, void* context, void* data);

}  // namespace orvane::node
