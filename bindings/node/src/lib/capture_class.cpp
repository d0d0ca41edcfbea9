// OrvaneBridge: the native object, the constructor, openAsync and the getters.
#include "lib/capture_class.h"

#include <bit>

#include "lib/construct.h"
#include "lib/open_async.h"
#include "lib/options.h"
#include "napi/values.h"

namespace orvane::node {

CaptureObject::CaptureObject(OpenedCapture opened)
    : napi::Wrapped(kCaptureClass),
      config(std::move(opened.config)),
      vad(opened.vad ? std::make_shared<SileroVad>(std::move(*opened.vad)) : nullptr),
      running(std::make_shared<std::atomic<bool>>(false)),
      vad_probability(
          std::make_shared<std::atomic<std::uint32_t>>(std::bit_cast<std::uint32_t>(0.0f))),
      frames_per_buffer(opened.frames_per_buffer),
      channels(opened.channels),
      format(opened.format) {}

CaptureObject::~CaptureObject() {
  // Releasing the stream disconnects the channel, so the worker ends by itself.
  capture_stream.reset();
  if (worker) worker->detach();
}

std::unique_ptr<CaptureObject> build_capture_object(OpenedCapture opened) {
  return std::make_unique<CaptureObject>(std::move(opened));
}

napi_value capture_constructor(napi_env env, napi_callback_info info) {
  return construct_native(env, info, kCaptureClass, OrvaneOptions::from_js, open_capture,
                          build_capture_object);
}

using OpenCaptureTask = OpenTask<orvane::OrvaneOptions, open_capture, build_capture_object>;

napi::JsResult<napi_value> capture_open_async(napi_env env, napi_callback_info info) {
  return open_async<OpenCaptureTask>(env, info, OrvaneOptions::from_js);
}

napi::JsResult<napi_value> capture_is_open(napi_env env, CaptureObject& capture, napi_value) {
  return napi::get_boolean(env, capture.running->load(std::memory_order_relaxed));
}

napi::JsResult<napi_value> capture_vad_probability(napi_env env, CaptureObject& capture,
                                                   napi_value) {
  const float probability =
      std::bit_cast<float>(capture.vad_probability->load(std::memory_order_relaxed));
  return napi::create_double(env, static_cast<double>(probability));
}

}  // namespace orvane::node
