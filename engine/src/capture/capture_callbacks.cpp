#include "capture/capture_callbacks.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace orvane {

void capture_data_callback(CaptureCallbackState& state, const void* data, std::size_t byte_size) {
  if (!state.capturing->load(std::memory_order_relaxed)) return;
  const std::size_t count = byte_size / sizeof(float);
  const auto* first = static_cast<const float*>(data);
  CaptureChunk chunk;
  if (count != 0) chunk.samples.assign(first, first + count);
  // A send that fails hands the chunk back; dropping it here is the point.
  (void)state.chunk_sender.send(std::move(chunk));
}

void capture_error_callback(std::atomic<bool>& capturing, std::string_view text) {
  std::string line = "orvane: audio stream error: ";
  line.append(text);
  line.push_back('\n');
  // One write, so that the line is never interleaved with other output; the
  // loop only finishes a write that the system cut short.
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  capturing.store(false, std::memory_order_relaxed);
}

}  // namespace orvane
