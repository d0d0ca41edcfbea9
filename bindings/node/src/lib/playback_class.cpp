// OrvaneOutputBridge: the constructor, openAsync, isPlaying, and the opening
// and closing of the object's stream.
#include "lib/playback_class.h"

#include "lib/construct.h"
#include "lib/open_async.h"
#include "lib/options.h"
#include "napi/values.h"

namespace orvane::node {

PlaybackObject::~PlaybackObject() { stop_playback(*this); }

std::unique_ptr<PlaybackObject> build_playback_object(OpenedOutput opened) {
  return std::make_unique<PlaybackObject>(std::move(opened));
}

napi::JsResult<void> open_playback(PlaybackObject& playback) {
  // A stream that failed stays in place until stop(): writes fail on it.
  if (playback.output_stream) return {};
  auto opened = open_playback_stream(playback.config);
  if (!opened) return std::unexpected(engine_error_to_js(std::move(opened.error())));
  playback.queue_handle = (*opened)->handle();
  playback.output_stream = std::move(*opened);
  return {};
}

void stop_playback(PlaybackObject& playback) {
  playback.output_stream.reset();
  playback.queue_handle.reset();
}

napi_value playback_constructor(napi_env env, napi_callback_info info) {
  return construct_native(env, info, kPlaybackClass, OrvaneOutputOptions::from_js, open_output,
                          build_playback_object);
}

using OpenPlaybackTask = OpenTask<orvane::OrvaneOutputOptions, open_output, build_playback_object>;

napi::JsResult<napi_value> playback_open_async(napi_env env, napi_callback_info info) {
  return open_async<OpenPlaybackTask>(env, info, OrvaneOutputOptions::from_js);
}

napi::JsResult<napi_value> playback_is_playing(napi_env env, PlaybackObject& playback, napi_value) {
  const bool playing = playback.output_stream && playback.output_stream->is_playing();
  return napi::get_boolean(env, playing);
}

}  // namespace orvane::node
