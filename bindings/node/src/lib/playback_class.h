// The native object behind an OrvaneOutputBridge instance: a handle over one
// playback session.
#pragma once

#include <cstdint>
#include <memory>

#include "device/openers.h"
#include "lib/members.h"
#include "napi/errors.h"
#include "napi/threadsafe_settles.h"
#include "napi/wrap.h"
#include "playback/playback_session.h"

namespace orvane::node {

// Touched only on the JavaScript thread. Its collection destroys the
// session, which closes the stream; the promises still waiting then settle.
class PlaybackObject final : public napi::Wrapped {
 public:
  static constexpr const napi::NativeClass& kNativeClass = kPlaybackClass;

  explicit PlaybackObject(OpenedOutput opened)
      : napi::Wrapped(kPlaybackClass), session(std::move(opened)) {}

  // The settles of the promises the session's waiter works on, made by the
  // first of them. Declared before the session, so that it goes after it:
  // the session's end hands on its waiter's last outcomes.
  std::unique_ptr<napi::ThreadsafeSettles> settles;
  PlaybackSession session;

  // The collector weighs what the session holds now.
  void weigh_session(napi_env env) {
    reweigh(env, static_cast<std::int64_t>(session.native_bytes()));
  }
};

// A member of the playback class, after which the session is weighed
// again whatever the outcome: every call from JavaScript keeps the weight
// current, as audio is queued, played and freed between them.
template <auto Body>
napi::JsResult<napi_value> weighed(napi_env env, PlaybackObject& playback, napi_value argument) {
  auto result = Body(env, playback, argument);
  playback.weigh_session(env);
  return result;
}

// The native object the constructor and openAsync attach: no stream yet.
std::unique_ptr<PlaybackObject> build_playback_object(OpenedOutput opened);

}  // namespace orvane::node
