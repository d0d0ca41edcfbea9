#include "capture/capture_stream.h"

#include <utility>

#include "capture/capture_callbacks.h"

namespace orvane {

EngineResult<StartedCaptureStream> start_capture_stream(const CaptureConfig& config) {
  InputChannel channel =
      make_input_channel(std::size_t{config.frames_per_buffer} * config.channels);
  auto capturing = std::make_shared<std::atomic<bool>>(true);
  // From here the audio layer owns both callbacks; a failed build has freed
  // them, and with them the sending end and their holders of the flag.
  auto built = AudioStream::build_input(
      {config.audio_device_id, config.sample_rate, config.channels, config.frames_per_buffer},
      [state = CaptureCallbackState{std::move(channel.sender), capturing}](
          const void* data, std::size_t byte_size) mutable {
        capture_data_callback(state, data, byte_size);
      },
      [capturing](std::string_view text) { capture_error_callback(*capturing, text); },
      // A failure on the audio thread stops the capture at once; its line comes later.
      [capturing] { capturing->store(false, std::memory_order_relaxed); },
      // The default input device's loss is silent and leaves capturing set.
      [] {});
  if (!built) return std::unexpected(EngineError::StreamOpenFailed{std::move(built.error())});
  return play_capture_stream(std::move(*built), std::move(channel.receiver), std::move(capturing));
}

EngineResult<StartedCaptureStream> play_capture_stream(
    AudioStream built, InputReceiver chunk_receiver, std::shared_ptr<std::atomic<bool>> capturing) {
  // The build leaves the stream playing; this starts it again only when a
  // device loss stopped it in between.
  if (auto played = built.play(); !played) {
    built.release();
    return std::unexpected(EngineError::StreamStartFailed{std::move(played.error())});
  }
  auto stream = std::unique_ptr<CaptureStream>(new CaptureStream{{}, std::move(capturing)});
  stream->device_stream.handle.emplace(std::move(built));
  return StartedCaptureStream{std::move(stream), std::move(chunk_receiver)};
}

void close_capture_stream(CaptureStream& stream) {
  stream.capturing->store(false, std::memory_order_relaxed);
  std::lock_guard lock(stream.device_stream.mutex);
  if (stream.device_stream.handle) {
    stream.device_stream.handle->release();
    stream.device_stream.handle.reset();
  }
}

}  // namespace orvane
