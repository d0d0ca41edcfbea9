#include "napi/buffer.h"

#include "napi/functions.h"

namespace orvane::napi {

namespace {

// A value that no reference could hold under Node-API 8 (a primitive other
// than a symbol) has a message of its own, apart from an object that is no
// Buffer: callers tell the two apart by it.
bool unreferenceable(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  if (api().napi_typeof(env, value, &type) != napi_ok) return false;
  return type != napi_object && type != napi_function && type != napi_symbol &&
         type != napi_external;
}

}  // namespace

JsResult<std::span<const std::uint8_t>> buffer_bytes(napi_env env, napi_value value) {
  void* data = nullptr;
  std::size_t size = 0;
  const napi_status status = api().napi_get_buffer_info(env, value, &data, &size);
  if (status == napi_ok) return std::span(static_cast<const std::uint8_t*>(data), size);
  if (unreferenceable(env, value)) return fail(status, "Failed to create reference from Buffer");
  return fail(status, "Failed to get Buffer pointer and length");
}

}  // namespace orvane::napi
