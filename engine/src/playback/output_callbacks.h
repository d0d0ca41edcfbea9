// The output stream's two callbacks: the render callback, which fills each
// device buffer from the chunk queue, and the error callback.
//
// Audio-thread contract: fill_output_buffer runs on the audio system's
// output thread once per device period. It never waits, takes no lock,
// allocates and frees nothing: a chunk longer than the room left becomes
// `pending` as it is, and every finished chunk goes back to the senders
// through the queue, who free it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "playback/output_queue.h"
#include "playback/stream_cells.h"

namespace orvane {

// Owned by the render callback for as long as the device stream lives; every
// field is touched by the output thread only, the two shared cells aside.
struct OutputCallbackState {
  OutputCallbackState(OutputReceiver receiver, std::vector<float> pending, PlayingFlag playing,
                      SharedCounter drains_completed)
      : chunk_receiver(std::move(receiver)),
        pending(std::move(pending)),
        playing(std::move(playing)),
        drains_completed(std::move(drains_completed)) {}
  OutputCallbackState(OutputCallbackState&&) noexcept = default;
  OutputCallbackState& operator=(OutputCallbackState&&) = delete;
  // Gives the rest of a chunk still being played back to the senders, who
  // free it with the rest of the queue's storage and count it off.
  ~OutputCallbackState() {
    if (!pending.empty()) chunk_receiver.give_back(std::move(pending));
  }

  OutputReceiver chunk_receiver;
  // The last chunk that did not fit, whole; its rest is from `pending_played` on.
  std::vector<float> pending;
  PlayingFlag playing;             // read once per buffer
  SharedCounter drains_completed;  // markers consumed
  // A read position into `pending`, so that a long chunk costs each buffer
  // only what it plays.
  std::size_t pending_played = 0;

  std::span<const float> pending_rest() const {
    return std::span<const float>(pending).subspan(pending_played);
  }
};

// Writes every whole 32-bit float of the buffer (byte_size / 4 of them; any
// trailing bytes are left alone): the rest of `pending`, then whole queued
// chunks, the first samples of a chunk that does not fit (the chunk kept in
// `pending`), then silence. Each marker met is counted in drains_completed.
// While `playing` is clear it gives `pending` and every queued chunk back
// unplayed, counting the markers, and writes silence. It takes only chunks
// that were queued when it began and wakes the waiters at most once, so a
// call's work is bounded by the queue's capacity.
void fill_output_buffer(OutputCallbackState& state, void* data, std::size_t byte_size);

// Owned by the error callback for as long as the device stream lives.
struct OutputErrorState {
  PlayingFlag playing;
  OutputSender chunk_sender;  // held only to wake the queue's waiting senders
};

// The error callback's body. The audio layer runs it behind its try-locked
// mutex, on its device-watch thread after a device loss or a failure of its
// render path (or on the thread releasing the stream, for a render-path
// failure not reported yet). Writes "orvane: audio output error: <text>"
// and a newline to standard error in one write, then clears `playing` and
// wakes the waiting senders.
void on_output_error(OutputErrorState& state, std::string_view text);

}  // namespace orvane
