// OrvaneOutputBridge: the constructor, openAsync, isPlaying, and the opening
// and closing of the object's stream.
#include "lib/output_bridge.h"

#include "lib/construct.h"
#include "lib/open_async.h"
#include "lib/options.h"
#include "lib/output_member.h"
#include "napi/values.h"

namespace orvane::node {

OutputBridge::~OutputBridge() {
  config.reset();
  output_stream.reset();
  queue_handle.reset();
}

std::unique_ptr<OutputBridge> build_output_bridge(OpenedOutput opened) {
  return std::make_unique<OutputBridge>(std::move(opened));
}

napi::JsResult<void> open_output_stream(OutputBridge& bridge) {
  // A stream that failed stays in place until stop(): writes fail on it.
  if (bridge.output_stream) return {};
  if (!bridge.config) {
    return std::unexpected(JsError::make(Status::GenericFailure, "Output not initialized"));
  }
  auto opened = open_playback_stream(*bridge.config);
  if (!opened) return std::unexpected(engine_error_to_js(std::move(opened.error())));
  bridge.queue_handle = (*opened)->handle();
  bridge.output_stream = std::move(*opened);
  return {};
}

void stop_output_stream(OutputBridge& bridge) {
  bridge.output_stream.reset();
  bridge.queue_handle.reset();
}

napi_value output_constructor(napi_env env, napi_callback_info info) {
  return construct_native(env, info, OrvaneOutputOptions::from_js, open_output,
                          build_output_bridge);
}

using OpenOutputBridgeTask =
    OpenTask<orvane::OrvaneOutputOptions, open_output, build_output_bridge>;

napi_value output_open_async(napi_env env, napi_callback_info info) {
  return open_async<OpenOutputBridgeTask>(env, info, OrvaneOutputOptions::from_js);
}

napi_value output_is_playing(napi_env env, napi_callback_info info) {
  return output_member(env, info, [&](OutputBridge& bridge, napi_value) {
    const bool playing = bridge.output_stream && bridge.output_stream->is_playing();
    return napi::get_boolean(env, playing);
  });
}

}  // namespace orvane::node
