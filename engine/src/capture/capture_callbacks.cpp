#include "capture/capture_callbacks.h"

#include "stderr_line.h"

namespace orvane {

void capture_data_callback(CaptureCallbackState& state, const void* data, std::size_t byte_size) {
  if (!state.capturing->load(std::memory_order_relaxed)) return;
  const std::size_t count = byte_size / sizeof(float);
  // With no receiving end left the buffer is dropped: nothing to report.
  (void)state.chunk_sender.send({static_cast<const float*>(data), count});
}

void capture_error_callback(std::atomic<bool>& capturing, std::string_view text) {
  write_stderr_line("orvane: audio stream error: ", text);
  capturing.store(false, std::memory_order_relaxed);
}

}  // namespace orvane
