// The input stream's two callbacks: the data callback, which hands each
// delivered buffer to the capture worker, and the error callback.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string_view>

#include "capture/input_channel.h"

namespace orvane {

// Owned by the audio layer's stream from its build until its release; used
// only on the audio input thread.
struct CaptureCallbackState {
  InputSender chunk_sender;  // the channel's only sending end
  // Shared with the capture stream and the error callback; cleared by stop()
  // and by stream errors, never set again.
  std::shared_ptr<std::atomic<bool>> capturing;
};

// Audio input thread, once per delivered buffer, one call at a time.
// data holds byte_size bytes of interleaved 32-bit floats (aligned for float).
// Real-time safe: while capturing is set it sends a copy of the first
// byte_size / 4 floats (into a recycled buffer) without waiting; with no
// receiving end left, or no memory for a worker that lags, they are dropped
// silently. No lock, no wait, no I/O, and
// no memory taken or freed while the worker keeps up.
void capture_data_callback(CaptureCallbackState& state, const void* data, std::size_t byte_size);

// Device-watch handler thread or the thread releasing the stream, under the
// audio layer's try-locked callback mutex. Writes "orvane: audio stream error: <text>" as
// one line in one write to standard error, then clears capturing.
void capture_error_callback(std::atomic<bool>& capturing, std::string_view text);

}  // namespace orvane
