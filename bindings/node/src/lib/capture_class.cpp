// OrvaneBridge: the native object, the constructor, openAsync and the getters.
#include "lib/capture_bridge.h"

#include <bit>

#include "lib/construct.h"
#include "lib/open_async.h"
#include "lib/options.h"
#include "napi/values.h"

namespace orvane::node {

CaptureBridge::CaptureBridge(OpenedCapture opened)
    : napi::Wrapped(kCaptureClass),
      config(std::move(opened.config)),
      vad(opened.vad ? std::make_shared<SileroVad>(std::move(*opened.vad)) : nullptr),
      running(std::make_shared<std::atomic<bool>>(false)),
      vad_probability(
          std::make_shared<std::atomic<std::uint32_t>>(std::bit_cast<std::uint32_t>(0.0f))),
      frames_per_buffer(opened.frames_per_buffer),
      channels(opened.channels),
      format(opened.format) {}

CaptureBridge::~CaptureBridge() {
  // Releasing the stream disconnects the channel, so the worker ends by itself.
  capture_stream.reset();
  if (worker) worker->detach();
}

std::unique_ptr<CaptureBridge> build_capture_bridge(OpenedCapture opened) {
  return std::make_unique<CaptureBridge>(std::move(opened));
}

napi_value bridge_constructor(napi_env env, napi_callback_info info) {
  return construct_native(env, info, OrvaneOptions::from_js, open_capture, build_capture_bridge);
}

using OpenBridgeTask = OpenTask<orvane::OrvaneOptions, open_capture, build_capture_bridge>;

napi_value bridge_open_async(napi_env env, napi_callback_info info) {
  return open_async<OpenBridgeTask>(env, info, OrvaneOptions::from_js);
}

napi_value bridge_is_open(napi_env env, napi_callback_info info) {
  return napi::run_member(env, [&]() -> napi::JsResult<napi_value> {
    auto bridge = napi::unwrap_this<CaptureBridge>(env, info);
    if (!bridge) return std::unexpected(bridge.error());
    return napi::get_boolean(env, (*bridge)->running->load(std::memory_order_relaxed));
  });
}

napi_value bridge_vad_probability(napi_env env, napi_callback_info info) {
  return napi::run_member(env, [&]() -> napi::JsResult<napi_value> {
    auto bridge = napi::unwrap_this<CaptureBridge>(env, info);
    if (!bridge) return std::unexpected(bridge.error());
    const float probability =
        std::bit_cast<float>((*bridge)->vad_probability->load(std::memory_order_relaxed));
    return napi::create_double(env, static_cast<double>(probability));
  });
}

}  // namespace orvane::node
