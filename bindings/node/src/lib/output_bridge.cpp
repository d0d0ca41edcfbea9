// OrvaneOutputBridge: the constructor, openAsync and isPlaying.
#include "lib/output_bridge.h"

#include "lib/construct.h"
#include "lib/open_async.h"
#include "lib/options.h"
#include "napi/values.h"

namespace orvane::node {

// Moves the opened output's config and sample format into a new native object; no stream is made
// here.
std::unique_ptr<OutputBridge> build_output_bridge(OpenedOutput opened) {
  return std::make_unique<OutputBridge>(std::move(opened));
}

// construct_native reads the options, opens the output and wraps the object built here.
napi_value output_constructor(napi_env env, napi_callback_info info) {
  return construct_native(env, info, OrvaneOutputOptions::from_js, open_output,
                          build_output_bridge);
}

using OpenOutputBridgeTask =
    OpenTask<orvane::OrvaneOutputOptions, open_output, build_output_bridge>;

// Same steps as the constructor, carried by OpenOutputBridgeTask and answered with a promise.
napi_value output_open_async(napi_env env, napi_callback_info info) {
  return open_async<OpenOutputBridgeTask>(env, info, OrvaneOutputOptions::from_js);
}

napi_value output_is_playing(napi_env env, napi_callback_info info) {
  return napi::run_member(env, [&]() -> napi::JsResult<napi_value> {
    // A `this` that is not an OutputBridge is still refused before the constant false is returned.
    auto bridge = napi::unwrap_this<OutputBridge>(env, info);
    if (!bridge) return std::unexpected(bridge.error());
    // No output stream exists before playback lands, so nothing plays yet.
    return napi::get_boolean(env, false);
  });
}

}  // namespace orvane::node
