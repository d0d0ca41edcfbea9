#include "playback/output_error.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace orvane {
namespace {

// One write call, so that lines from other threads do not interleave with
// it; only a short or interrupted write is continued.
void write_to_stderr(std::string_view line) {
  while (!line.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    line.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void on_output_error(OutputErrorState& state, std::string_view text) {
  std::string line = "orvane: audio output error: ";
  line.append(text);
  line.push_back('\n');
  write_to_stderr(line);
  clear_playing(*state.playing, state.chunk_sender);
}

}  // namespace orvane
