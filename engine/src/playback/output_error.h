// The body of the output stream's error callback. The audio layer runs it
// behind its try-locked mutex, on its device-watch thread after a device
// loss or a failure of its render path (or on the thread releasing the
// stream, for a render-path failure not reported yet).
#pragma once

#include <string_view>

#include "playback/output_queue.h"
#include "playback/stream_cells.h"

namespace orvane {

// Owned by the error callback for as long as the device stream lives.
struct OutputErrorState {
  PlayingFlag playing;
  OutputSender chunk_sender;  // held only to wake the queue's waiting senders
};

// Writes "orvane: audio output error: <text>" and a newline to standard
// error in one write, then clears `playing` and wakes the waiting senders.
void on_output_error(OutputErrorState& state, std::string_view text);

}  // namespace orvane
