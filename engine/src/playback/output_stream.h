// The output stream of one playback: the running device stream, fed by the
// chunk queue, with the cells that writers, drains and the callbacks share.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "device/openers.h"
#include "error.h"
#include "platform/audio_stream.h"
#include "playback/output_queue.h"
#include "playback/stream_cells.h"

namespace orvane {

// A further sending end of a stream's queue and the stream's shared cells
// (not copies of their values). It keeps the queue's sending side and the
// cells alive, never the device stream, so that writes and drains carried
// out later may outlive the stream. Each copy is used by one thread at a time.
struct OutputQueueHandle {
  OutputSender chunk_sender;
  PlayingFlag playing;
  SharedCounter drains_completed;  // markers consumed by the render callback
};

// Owned by the playback session and touched on its owner's thread only. Its
// end, by close_output_stream() or destruction, clears `playing` first
// (ending every drain and every wait for room), then closes the device
// stream (which frees the queue's receiving end, failing every send still
// waiting), then lets go of the sending end and the cells. Not movable: the
// mutex stays where it is.
struct OutputStream {
  OutputStream(AudioStream device, OutputQueueHandle queue);
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;
  ~OutputStream();

  // A new handle on this stream's queue and cells.
  OutputQueueHandle handle() const;
  bool is_playing() const { return playing->load(std::memory_order_relaxed); }

  // The running device stream until closing takes it out; only closing takes
  // the mutex, never a callback.
  struct DeviceStream {
    std::mutex mutex;
    std::optional<AudioStream> handle;
  } device_stream;
  OutputSender chunk_sender;
  // Shared with the handles and the callbacks, read and cleared on any thread:
  // set from creation; cleared by closing, a stream error or the loss of the
  // device, and never set again.
  PlayingFlag playing;
  SharedCounter drains_completed;
};

// Creates the chunk queue, `playing` (set) and the drain count (at 0), has the
// audio layer build and start a 32-bit float output stream on the configured
// device, then plays it. The render callback fills from the queue, stream
// errors print their line and clear `playing`, and the loss of the device
// that was the default output device clears `playing` without a line. Fails
// with StreamOpenFailed (build) or StreamStartFailed (play), carrying the
// layer's text, with everything it made released again.
EngineResult<std::unique_ptr<OutputStream>> start_output_stream(const OutputConfig& config);

// Clears `playing`, then takes the device stream out under the mutex and
// releases it: no callback runs afterwards and the queue's receiving end is
// gone. Closing twice does nothing more.
void close_output_stream(OutputStream& stream);

}  // namespace orvane
