// OrvaneBridge: the constructor, openAsync, start(), stop() and the getters,
// each a few lines over the capture session.
#include "lib/capture_class.h"

#include "lib/chunk_callback.h"
#include "lib/construct.h"
#include "lib/open_async.h"
#include "lib/options.h"
#include "napi/values.h"

namespace orvane::node {

// Cannot fail beyond allocation. The CaptureObject constructor reports the extra native memory of
// a detector to the wrapper only when the opened capture carries one.
std::unique_ptr<CaptureObject> build_capture_object(OpenedCapture opened) {
  return std::make_unique<CaptureObject>(std::move(opened));
}

// Reads OrvaneOptions from the call, opens synchronously with open_capture, and wraps the built
// object on `this`. When openAsync creates the instance, construct_native returns nullptr before
// reading anything.
napi_value capture_constructor(napi_env env, napi_callback_info info) {
  return construct_native(env, info, kCaptureClass, OrvaneOptions::from_js, open_capture,
                          build_capture_object);
}

using OpenCaptureTask = OpenTask<orvane::OrvaneOptions, open_capture, build_capture_object>;

// Bad options throw here on the JavaScript thread; the open itself runs in OpenCaptureTask on the
// worker pool.
napi::JsResult<napi_value> capture_open_async(napi_env env, napi_callback_info info) {
  return open_async<OpenCaptureTask>(env, info, OrvaneOptions::from_js);
}

// The factory lambda captures env and callback by reference, so it is valid only while this call
// is running.
napi::JsResult<napi_value> capture_start(napi_env env, CaptureObject& capture,
                                         napi_value callback) {
  // The chunk callback is made once the stream runs, as the session asks.
  auto started = capture.session.start([&]() -> napi::JsResult<std::shared_ptr<ChunkSink>> {
    return ChunkCallback::create(env, callback);
  });
  // The session's error passes to JavaScript unchanged, and nothing is returned.
  if (!started) return std::unexpected(std::move(started.error()));
  return napi::get_undefined(env);
}

napi::JsResult<napi_value> capture_stop(napi_env env, CaptureObject& capture, napi_value) {
  capture.session.stop();
  return napi::get_undefined(env);
}

napi::JsResult<napi_value> capture_is_open(napi_env env, CaptureObject& capture, napi_value) {
  return napi::get_boolean(env, capture.session.is_running());
}

napi::JsResult<napi_value> capture_vad_probability(napi_env env, CaptureObject& capture,
                                                   napi_value) {
  // The session's score is widened to a double for JavaScript.
  return napi::create_double(env, static_cast<double>(capture.session.score()));
}

}  // namespace orvane::node
