// A write or a drain of the asynchronous kind, made on the session owner's
// thread and carried out later, on the stream that was open when it was made
// (a stream opened after a stop() is never touched by it).
#pragma once

#include <optional>
#include <vector>

#include "playback/output_stream.h"

namespace orvane {

struct PlaybackRequest {
  enum class Kind { Write, Drain };
  Kind kind = Kind::Write;
  std::optional<OutputQueueHandle> queue;  // absent: nothing to do (no stream, an empty Buffer)
  std::vector<float> samples;              // a write's; none for a drain
};

}  // namespace orvane
