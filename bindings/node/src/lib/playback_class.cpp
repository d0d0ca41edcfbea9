// OrvaneOutputBridge: the constructor, openAsync, isPlaying and stop(), each
// a few lines over the playback session.
#include "lib/playback_class.h"

#include "lib/construct.h"
#include "lib/open_async.h"
#include "lib/options.h"
#include "napi/values.h"

namespace orvane::node {

// The opened output goes to the PlaybackSession member, which holds it from here on.
std::unique_ptr<PlaybackObject> build_playback_object(OpenedOutput opened) {
  return std::make_unique<PlaybackObject>(std::move(opened));
}

// kPlaybackClass is passed along with the options reader, opener and builder, so the wrapped
// object carries the playback class.
napi_value playback_constructor(napi_env env, napi_callback_info info) {
  return construct_native(env, info, kPlaybackClass, OrvaneOutputOptions::from_js, open_output,
                          build_playback_object);
}

using OpenPlaybackTask = OpenTask<orvane::OrvaneOutputOptions, open_output, build_playback_object>;

// Returns a JsResult rather than a bare value, leaving any error for its caller to throw.
napi::JsResult<napi_value> playback_open_async(napi_env env, napi_callback_info info) {
  return open_async<OpenPlaybackTask>(env, info, OrvaneOutputOptions::from_js);
}

// Takes the already unwrapped object and ignores its argument; the answer comes from the session.
napi::JsResult<napi_value> playback_is_playing(napi_env env, PlaybackObject& playback, napi_value) {
  return napi::get_boolean(env, playback.session.is_playing());
}

napi::JsResult<napi_value> playback_stop(napi_env env, PlaybackObject& playback, napi_value) {
  playback.session.stop();
  return napi::get_undefined(env);
}

}  // namespace orvane::node
