// The inside of one audio-layer stream: its unit, the stream lock and the
// layer's own running mark, the callbacks and the device watch. Pinned in
// memory, since the platform's callbacks and the watch point at it.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_stream.h"
#include "platform/core_audio.h"
#include "platform/device_watch.h"
#include "platform/hal_unit.h"
#include "platform/io_failures.h"
#include "realtime.h"

namespace orvane {

struct StreamCore {
  StreamCore(std::shared_ptr<CoreAudio> audio_system, AudioDeviceID stream_device,
             StreamErrorCallback on_error, StopNowAction stop_now,
             DefaultDeviceLossCallback on_default_device_loss);
  ~StreamCore();  // release()
  StreamCore(const StreamCore&) = delete;
  StreamCore& operator=(const StreamCore&) = delete;

  std::expected<void, std::string> play();
  void release();

  // Device-watch handler thread, once per alive notification.
  void handle_device_loss();
  // I/O thread: the host clock's status for this buffer.
  kern_return_t read_host_clock();
  // I/O thread, real-time safe: stops the road at once, records the failure
  // and wakes the handler thread to report it.
  void fail_on_io_thread(kern_return_t status);
  // Handler thread, or the releasing thread once the handler has ended:
  // reports each failure the I/O thread raised and nobody has reported yet.
  void report_io_failures();
  // I/O thread: re-reads the format for a new frame count and resizes the
  // input buffer (the only allocation of the data path). A failed read, or
  // no memory, leaves everything as it was for the next buffer to try again.
  OSStatus adapt_input_buffer(std::uint32_t frames) noexcept;

  // The unit's procedures, on its I/O thread: checked by RealtimeSanitizer,
  // with everything they call. Nothing may unwind out of them into the
  // platform: an exception inside ends the process instead.
  static OSStatus input_proc(void* core, AudioUnitRenderActionFlags* flags,
                             const AudioTimeStamp* stamp, std::uint32_t bus, std::uint32_t frames,
                             AudioBufferList* data) noexcept ORVANE_NONBLOCKING;
  static OSStatus render_proc(void* core, AudioUnitRenderActionFlags* flags,
                              const AudioTimeStamp* stamp, std::uint32_t bus, std::uint32_t frames,
                              AudioBufferList* data) noexcept ORVANE_NONBLOCKING;

  const std::shared_ptr<CoreAudio> system;
  const AudioDeviceID device;
  std::optional<HalUnit> unit;  // building thread, then release
  bool initialized = false;

  // The stream lock: taken by play and release, try-locked by the handler.
  std::mutex state_mutex;
  bool unit_running = false;  // the layer's own mark of a started unit; under state_mutex

  // Routing decided at build time: false for the device that was then the
  // system default of the direction, whose loss goes the silent route.
  bool loss_reported = true;
  std::atomic<bool> releasing{false};  // from here on a loss is dropped
  // Set before the unit starts, reset after it stopped: the I/O thread may wake it.
  std::unique_ptr<DeviceWatch> watch;

  // The data path: I/O thread only once the unit runs.
  InputDataCallback on_data;
  OutputRenderCallback on_render;
  std::vector<float> input_buffer;
  std::uint32_t input_frames = 0;
  std::uint32_t input_channels = 0;

  StopNowAction stop_now;  // I/O thread
  IoFailures io_failures;  // raised on the I/O thread, reported by report_io_failures
  StreamErrorGuard errors;
  DefaultDeviceLossCallback on_default_device_loss;  // handler thread
};

}  // namespace orvane
