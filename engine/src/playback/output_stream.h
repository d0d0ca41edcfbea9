// The open playback stream: the running device stream, fed by the chunk
// queue, with the cells that writers, drains and the callbacks share.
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
// cells alive, never the device stream, so that asynchronous writes and
// drains may outlive the stream. Each copy is used by one thread at a time.
struct OutputQueueHandle {
  OutputSender chunk_sender;
  PlayingFlag playing;
  SharedCounter drain_requests;    // tickets handed out
  SharedCounter drains_completed;  // markers consumed by the render callback
};

// Owned by the playback object and used on the JavaScript thread. Its end,
// by close() or destruction, clears `playing` first (ending every drain still
// polling and every wait for room), then closes the device stream (which
// frees the queue's receiving end, failing every send still waiting), then
// lets go of the sending end and the cells.
class OutputStream {
 public:
  OutputStream(AudioStream device, OutputQueueHandle queue);
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;
  ~OutputStream();

  // A new handle on this stream's queue and cells.
  OutputQueueHandle handle() const;

  bool is_playing() const { return playing_->load(std::memory_order_relaxed); }

  // Clears `playing` and closes the device stream; a second call changes nothing.
  void close();

 private:
  std::mutex device_stream_mutex_;            // taken by close() only
  std::optional<AudioStream> device_stream_;  // under device_stream_mutex_
  OutputSender chunk_sender_;
  // Shared with the handles and the callbacks, read and cleared on any thread:
  // set from creation; cleared by close(), a stream error or the loss of the
  // device, and never set again.
  PlayingFlag playing_;
  SharedCounter drain_requests_;
  SharedCounter drains_completed_;
};

// Builds and starts a 32-bit float output stream on the configured device
// with a new empty queue, `playing` set and both counters at 0; the render
// callback fills from the queue, stream errors print their line and clear
// `playing`, and the loss of the device that was the default output device
// clears `playing` without a line. Fails with StreamOpenFailed or
// StreamStartFailed carrying the layer's text; nothing made is left behind.
EngineResult<std::unique_ptr<OutputStream>> open_playback_stream(const OutputConfig& config);

}  // namespace orvane
