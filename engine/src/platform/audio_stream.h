// The audio layer's streams: build an input or an output stream of 32-bit
// float interleaved samples on a device, play it, release it.
//
// Callback contract. The data and render callbacks run on the audio system's
// I/O thread, one call at a time per stream; they must not block, take a lock
// another thread can hold, allocate, log or do I/O. So does the stop-now
// action, which the I/O thread runs the moment a cycle fails there (an
// unreadable host clock). The error callback never runs on the I/O thread: it
// runs behind a try-locked guard on the device-watch handler thread (device
// loss, and the text of a failure the I/O thread raised) or, for a failure
// raised but not yet reported when the stream is released, on the releasing
// thread before release returns. The default-device loss callback runs on
// the handler thread. All callbacks and what they hold are owned by the
// stream from the build to the release; none runs after release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/core_audio_types.h"
#include "platform/stream_error_guard.h"

namespace orvane {

// `data` holds `byte_size` bytes of interleaved 32-bit floats.
using InputDataCallback = std::move_only_function<void(const void* data, std::size_t byte_size)>;
// Must write every one of the `byte_size` bytes at `data`.
using OutputRenderCallback = std::move_only_function<void(void* data, std::size_t byte_size)>;
// I/O thread, the moment a cycle fails there, before the failure's text
// reaches the error callback from another thread: stops the road at once
// (clears its flag, may notify an atomic). Real-time safe.
using StopNowAction = std::move_only_function<void()>;
// The loss of the device that was the system default of the stream's
// direction when the stream was built: reported without a text.
using DefaultDeviceLossCallback = std::move_only_function<void()>;

struct InputStreamSettings {
  AudioDeviceID device = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint32_t buffer_frames = 0;  // the device buffer, fixed
};

struct OutputStreamSettings {
  AudioDeviceID device = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

struct StreamCore;

// Owner of one running stream; used from one thread at a time (the thread
// that built it). Dropping it releases the stream.
class AudioStream {
 public:
  // Switches the device's nominal rate when it differs (waiting at most one
  // second for the device to confirm; never set back), then builds, arms the
  // device watch and starts. The stream runs when this returns. Fails with
  // the layer's text, everything made released again.
  static std::expected<AudioStream, std::string> build_input(
      const InputStreamSettings& settings, InputDataCallback on_data, StreamErrorCallback on_error,
      StopNowAction stop_now, DefaultDeviceLossCallback on_default_device_loss);
  // The same without a rate switch, on the device's own buffer size.
  static std::expected<AudioStream, std::string> build_output(
      const OutputStreamSettings& settings, OutputRenderCallback on_render,
      StreamErrorCallback on_error, StopNowAction stop_now,
      DefaultDeviceLossCallback on_default_device_loss);

  AudioStream(AudioStream&&) noexcept;
  AudioStream& operator=(AudioStream&&) noexcept;
  ~AudioStream();

  // Starts the unit unless it runs; fails with a backend-specific text.
  std::expected<void, std::string> play();

  // Stops the unit, ends the device watch (a loss arriving now is dropped),
  // reports the I/O thread's failures not reported yet, disposes of the
  // unit, then frees the callbacks. No callback runs after this returns.
  void release();

 private:
  explicit AudioStream(std::unique_ptr<StreamCore> core);
  std::unique_ptr<StreamCore> core_;
};

}  // namespace orvane
