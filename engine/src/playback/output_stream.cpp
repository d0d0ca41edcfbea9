#include "playback/output_stream.h"

#include <atomic>
#include <cstdint>
#include <string_view>
#include <utility>

#include "playback/output_callbacks.h"

namespace orvane {

OutputStream::OutputStream(AudioStream device, OutputQueueHandle queue)
    : chunk_sender(std::move(queue.chunk_sender)),
      playing(std::move(queue.playing)),
      drains_completed(std::move(queue.drains_completed)) {
  device_stream.handle.emplace(std::move(device));
}

OutputStream::~OutputStream() {
  close_output_stream(*this);
  // The rest goes in field order: the sending end, then the cells.
  { [[maybe_unused]] OutputSender released = std::move(chunk_sender); }
  playing.reset();
  drains_completed.reset();
}

OutputQueueHandle OutputStream::handle() const {
  return OutputQueueHandle{chunk_sender, playing, drains_completed};
}

void close_output_stream(OutputStream& stream) {
  clear_playing(*stream.playing, stream.chunk_sender);
  std::optional<AudioStream> device;
  {
    std::lock_guard lock(stream.device_stream.mutex);
    device = std::exchange(stream.device_stream.handle, std::nullopt);
  }
  // Stops the device and frees the callbacks, the queue's receiving end with
  // them (which frees what was still queued); then the chunks already played.
  if (device) device->release();
  stream.chunk_sender.free_returned();
}

EngineResult<std::unique_ptr<OutputStream>> start_output_stream(const OutputConfig& config) {
  auto [sender, receiver] = make_output_queue();
  OutputQueueHandle queue{std::move(sender), std::make_shared<std::atomic<bool>>(true),
                          std::make_shared<std::atomic<std::uint64_t>>(0)};

  OutputRenderCallback render =
      [state = OutputCallbackState{std::move(receiver), {}, queue.playing, queue.drains_completed}](
          void* data, std::size_t byte_size) mutable {
        fill_output_buffer(state, data, byte_size);
      };
  StreamErrorCallback on_error =
      [state = OutputErrorState{queue.playing, queue.chunk_sender}](std::string_view text) mutable {
        on_output_error(state, text);
      };
  // Nothing takes chunks from a lost device any more: writers and drains
  // must not wait for it, though no line is printed for the default device.
  // A failure on the audio thread stops the stream the same way at once; its
  // line comes later.
  const auto stop_playing = [&queue] {
    return
        [playing = queue.playing, sender = queue.chunk_sender] { clear_playing(*playing, sender); };
  };

  const OutputStreamSettings settings{config.audio_device_id, config.sample_rate, config.channels};
  auto device = AudioStream::build_output(settings, std::move(render), std::move(on_error),
                                          stop_playing(), stop_playing());
  if (!device) return std::unexpected(EngineError::StreamOpenFailed{std::move(device.error())});
  // The build started the device; this only restarts one that a loss stopped since.
  if (auto played = device->play(); !played) {
    return std::unexpected(EngineError::StreamStartFailed{std::move(played.error())});
  }
  return std::make_unique<OutputStream>(std::move(*device), std::move(queue));
}

}  // namespace orvane
