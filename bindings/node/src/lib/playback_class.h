// The native object behind an OrvaneOutputBridge instance.
#pragma once

#include <memory>
#include <optional>

#include "device/openers.h"
#include "lib/members.h"
#include "lib/playback_line.h"
#include "napi/errors.h"
#include "napi/wrap.h"
#include "playback/output_stream.h"

namespace orvane::node {

// Touched only on the JavaScript thread; asynchronous tasks hold copies of
// `queue_handle`, never the object.
class PlaybackObject final : public napi::Wrapped {
 public:
  static constexpr const napi::NativeClass& kNativeClass = kPlaybackClass;

  explicit PlaybackObject(OpenedOutput opened)
      : napi::Wrapped(kPlaybackClass), config(std::move(opened.config)), format(opened.format) {}
  // Releases the stream before the handle beside it.
  ~PlaybackObject() override;

  OutputConfig config;
  SampleFormat format;
  std::unique_ptr<OutputStream> output_stream;  // absent until a write opens it; stop() empties it
  std::optional<OutputQueueHandle> queue_handle;  // present exactly while output_stream is
  // The order of writeAsync and drainAsync, shared with their tasks; made by
  // the first of them. It outlives stop(): tasks on an old stream keep their turn.
  std::shared_ptr<PlaybackLine> async_line;
};

// The native object the constructor and openAsync attach: no stream yet.
std::unique_ptr<PlaybackObject> build_playback_object(OpenedOutput opened);

// Opens and starts the stream unless one is present, failed or not. A failed
// open leaves the object as it was.
napi::JsResult<void> open_playback(PlaybackObject& playback);

// Clears `playing`, closes the stream and lets go of the handle; nothing when closed.
void stop_playback(PlaybackObject& playback);

}  // namespace orvane::node
