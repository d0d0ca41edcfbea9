#include "playback/output_stream.h"

#include <atomic>
#include <cstdint>
#include <string_view>
#include <utility>

#include "playback/output_callback.h"
#include "playback/output_error.h"

namespace orvane {

OutputStream::OutputStream(AudioStream device, OutputQueueHandle queue)
    : device_stream_(std::move(device)),
      chunk_sender_(std::move(queue.chunk_sender)),
      playing_(std::move(queue.playing)),
      drain_requests_(std::move(queue.drain_requests)),
      drains_completed_(std::move(queue.drains_completed)) {}

OutputStream::~OutputStream() {
  close();
  // The rest goes in field order: the sending end, then the cells.
  { [[maybe_unused]] OutputSender released = std::move(chunk_sender_); }
  playing_.reset();
  drain_requests_.reset();
  drains_completed_.reset();
}

OutputQueueHandle OutputStream::handle() const {
  return OutputQueueHandle{chunk_sender_, playing_, drain_requests_, drains_completed_};
}

void OutputStream::close() {
  clear_playing(*playing_, chunk_sender_);
  std::optional<AudioStream> device;
  {
    std::lock_guard lock(device_stream_mutex_);
    device = std::exchange(device_stream_, std::nullopt);
  }
  // Stops the device and frees the callbacks, the queue's receiving end with
  // them (which frees what was still queued); then the chunks already played.
  if (device) device->release();
  chunk_sender_.free_returned();
}

EngineResult<std::unique_ptr<OutputStream>> open_playback_stream(const OutputConfig& config) {
  auto [sender, receiver] = make_output_queue();
  OutputQueueHandle queue{std::move(sender), std::make_shared<std::atomic<bool>>(true),
                          std::make_shared<std::atomic<std::uint64_t>>(0),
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
