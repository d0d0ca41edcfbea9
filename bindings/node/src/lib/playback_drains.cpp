// drain and drainAsync of OrvaneOutputBridge. A drain goes behind every
// write made before it; drainAsync's wait for the count runs on the
// session's waiter and ends with stop() or the object.
#include "lib/playback_class.h"
#include "lib/playback_waits.h"
#include "napi/values.h"

namespace orvane::node {

napi::JsResult<napi_value> playback_drain(napi_env env, PlaybackObject& playback, napi_value) {
  playback.session.drain(while_javascript_runs(env));
  return napi::get_undefined(env);
}

napi::JsResult<napi_value> playback_drain_async(napi_env env, PlaybackObject& playback,
                                                napi_value) {
  return promise_of(env, playback, playback.session.drain_request());
}

}  // namespace orvane::node
