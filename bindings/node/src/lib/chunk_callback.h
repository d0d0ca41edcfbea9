// ChunkCallback: the capture worker's sink, a thread-safe function over the
// JavaScript callback of start(), which receives each chunk as
// callback(null, buffer).
#pragma once

#include <node_api.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "capture/chunk_sink.h"
#include "lib/spare_bytes.h"
#include "napi/errors.h"
#include "napi/threadsafe_function.h"

namespace orvane::node {

// One chunk on its way to JavaScript, with where its storage goes back to.
struct ChunkBytes {
  std::vector<std::uint8_t> bytes;
  std::shared_ptr<SpareBytes> spare;
};

// JavaScript thread, once per queued chunk. Calls callback(null, buffer) with
// `this` undefined: the Buffer is external where the host allows it (its
// storage goes back to the spare bytes when V8 collects it), else a copy. A
// Buffer that cannot be made calls callback(error) instead. An exception the
// callback throws, or any other failed call, becomes an uncaught exception.
// In teardown (no callback) the chunk is only freed.
void deliver_chunk_to_js(napi_env env, napi_value callback, ChunkBytes chunk);

// Owned by the capture worker's context; the worker's release of it releases
// the thread-safe function.
class ChunkCallback final : public ChunkSink {
 public:
  // Creates the thread-safe function over `callback` (unbounded queue, one
  // thread). Fails with the host's status when `callback` is not a function
  // or a value cannot be made.
  static napi::JsResult<std::shared_ptr<ChunkCallback>> create(napi_env env, napi_value callback);

  // Capture worker thread; never blocks. Queues the bytes for JavaScript;
  // bytes the host refuses, or that come after the function was finalized,
  // are freed here.
  void deliver(std::vector<std::uint8_t> bytes) override;

  // Capture worker thread: storage of a collected chunk Buffer, or none.
  std::vector<std::uint8_t> spare_bytes() override { return spare_->take(); }

 private:
  using Function = napi::TypedThreadsafeFunction<ChunkBytes, deliver_chunk_to_js>;
  explicit ChunkCallback(Function function) : function_(std::move(function)) {}
  Function function_;
  std::shared_ptr<SpareBytes> spare_ = std::make_shared<SpareBytes>();
};

}  // namespace orvane::node
