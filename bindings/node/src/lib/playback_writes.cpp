// write and writeAsync of OrvaneOutputBridge. Everything that touches the
// object or the Buffer runs on the JavaScript thread; a writeAsync that must
// wait for room leaves the send to the session's waiter.
#include <utility>

#include "lib/playback_class.h"
#include "lib/playback_waits.h"
#include "napi/buffer.h"
#include "napi/values.h"

namespace orvane::node {

napi::JsResult<napi_value> playback_write(napi_env env, PlaybackObject& playback,
                                          napi_value buffer) {
  auto bytes = napi::buffer_bytes(env, buffer);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto written = playback.session.write(*bytes, while_javascript_runs(env));
  if (!written) return std::unexpected(std::move(written.error()));
  return napi::get_undefined(env);
}

napi::JsResult<napi_value> playback_write_async(napi_env env, PlaybackObject& playback,
                                                napi_value buffer) {
  auto bytes = napi::buffer_bytes(env, buffer);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto request = playback.session.write_request(*bytes);
  if (!request) return std::unexpected(std::move(request.error()));
  return promise_of(env, playback, std::move(*request));
}

}  // namespace orvane::node
