// The render callback of the output stream: fills each device buffer from
// the chunk queue.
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
#include <vector>

#include "playback/output_queue.h"
#include "playback/stream_cells.h"

namespace orvane {

// Owned by the render callback for as long as the device stream lives; every
// field is touched by the output thread only, the two shared cells aside.
struct OutputCallbackState {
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
// unplayed, counting the markers, and writes silence.
void fill_output_buffer(OutputCallbackState& state, void* data, std::size_t byte_size);

}  // namespace orvane
