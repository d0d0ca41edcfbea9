/*
 * Logs an audio output error to standard error, then stops playback and wakes senders waiting on
 * the queue.
 */
#include "playback/output_error.h"

#include "stderr_line.h"

namespace orvane {

void on_output_error(OutputErrorState& state, std::string_view text) {
  write_stderr_line("orvane: audio output error: ", text);
  clear_playing(*state.playing, state.chunk_sender);
}

}  // namespace orvane
