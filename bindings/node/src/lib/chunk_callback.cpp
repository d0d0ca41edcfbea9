#include "lib/chunk_callback.h"

#include <string_view>
#include <utility>

#include "napi/functions.h"

namespace orvane::node {

namespace {

constexpr std::string_view kResourceName = "orvane_capture_chunks";

// Calls callback(...args) with `this` undefined; the host's status of the call.
napi_status call_undefined_this(napi_env env, napi_value callback, std::size_t argc,
                                const napi_value* argv) {
  napi_value receiver = nullptr;
  if (const napi_status status = napi::api().napi_get_undefined(env, &receiver);
      status != napi_ok) {
    return status;
  }
  napi_value ignored = nullptr;
  return napi::api().napi_call_function(env, receiver, callback, argc, argv, &ignored);
}

void give_back_external_bytes(napi_env /*env*/, void* /*data*/, void* hint) {
  std::unique_ptr<ChunkBytes> chunk(static_cast<ChunkBytes*>(hint));
  chunk->spare->give_back(std::move(chunk->bytes));
}

// A Buffer over the chunk's own storage, which goes back to the spare bytes
// once V8 collects the Buffer (never before: JavaScript may keep it for
// ever); a copy when the host allows no external buffers, the storage then
// going back at once; a fresh empty Buffer for no bytes.
napi::JsResult<napi_value> create_chunk_buffer(napi_env env, ChunkBytes chunk) {
  napi_value buffer = nullptr;
  void* data = nullptr;
  if (chunk.bytes.empty()) {
    const napi_status status = napi::api().napi_create_buffer(env, 0, &data, &buffer);
    if (status != napi_ok) return napi::fail(status, "Failed to create napi buffer");
    return buffer;
  }
  auto owned = std::make_unique<ChunkBytes>(std::move(chunk));
  napi_status status =
      napi::api().napi_create_external_buffer(env, owned->bytes.size(), owned->bytes.data(),
                                              give_back_external_bytes, owned.get(), &buffer);
  if (status == napi_ok) {
    owned.release();  // the Buffer's now
    return buffer;
  }
  if (status == napi_no_external_buffers_allowed) {
    status = napi::api().napi_create_buffer_copy(env, owned->bytes.size(), owned->bytes.data(),
                                                 &data, &buffer);
    owned->spare->give_back(std::move(owned->bytes));
    if (status == napi_ok) return buffer;
  }
  return napi::fail(status, "Failed to create napi buffer");
}

// callback(null, buffer), or callback(error) when the Buffer cannot be made.
napi_status call_with_chunk(napi_env env, napi_value callback, ChunkBytes chunk) {
  auto buffer = create_chunk_buffer(env, std::move(chunk));
  if (!buffer) {
    napi_value error = napi::js_error_to_value(env, buffer.error());
    if (error == nullptr) return static_cast<napi_status>(buffer.error().status);
    return call_undefined_this(env, callback, 1, &error);
  }
  napi_value null_value = nullptr;
  if (const napi_status status = napi::api().napi_get_null(env, &null_value); status != napi_ok) {
    return status;
  }
  const napi_value argv[2] = {null_value, *buffer};
  return call_undefined_this(env, callback, 2, argv);
}

}  // namespace

napi::JsResult<std::shared_ptr<ChunkCallback>> ChunkCallback::create(napi_env env,
                                                                     napi_value callback) {
  napi_value resource_name = nullptr;
  if (const napi_status status = napi::api().napi_create_string_utf8(
          env, kResourceName.data(), kResourceName.size(), &resource_name);
      status != napi_ok) {
    return napi::fail(status,
                      "Failed to create the resource name string of the threadsafe function");
  }
  auto function =
      Function::create(env, callback, resource_name, "Failed to create threadsafe function");
  if (!function) return std::unexpected(std::move(function.error()));
  return std::shared_ptr<ChunkCallback>(new ChunkCallback(std::move(*function)));
}

void ChunkCallback::deliver(std::vector<std::uint8_t> bytes) {
  function_.call(ChunkBytes{std::move(bytes), spare_});
}

void deliver_chunk_to_js(napi_env env, napi_value callback, ChunkBytes chunk) {
  if (callback == nullptr) return;
  const napi_status status = call_with_chunk(env, callback, std::move(chunk));
  if (status == napi_ok) return;
  bool pending = false;
  napi_value exception = nullptr;
  if (napi::api().napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    // The callback threw: the process's own uncaught-exception handling
    // decides, and the capture goes on.
    if (napi::api().napi_get_and_clear_last_exception(env, &exception) != napi_ok) return;
    napi::api().napi_fatal_exception(env, exception);
    return;
  }
  napi::raise_uncaught(
      env, napi::host_error(status, "Call JavaScript callback failed in threadsafe function"));
}

}  // namespace orvane::node
