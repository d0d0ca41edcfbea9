// A HAL output unit instance of the audio model and the I/O state it runs
// with once started.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/model/audio_model.h"
#include "wake_word.h"

namespace orvane {

// What a started unit runs with, fixed at the start but for the buffer size.
struct AudioModel::UnitIo {
  bool input = false;
  AURenderCallbackStruct callback{};
  std::uint32_t frames = 0;    // per cycle, in stream frames
  std::uint32_t channels = 0;  // of the client side
  double rate = 0;             // of the client side, Hz
  Device* device = nullptr;
  std::int64_t start_us = 0;  // the device's own clock at the start, where it keeps one
  std::uint64_t frames_done = 0;
  std::vector<float> buffer;  // the device's side of one cycle; never cleared between cycles
  AudioBufferList list{};

  // A new buffer size, from the next cycle on. Allocates when it grows.
  void set_frames(std::uint32_t count) {
    frames = count;
    buffer.resize(std::size_t(count) * channels);
    list.mBuffers[0] = {channels, static_cast<std::uint32_t>(buffer.size() * sizeof(float)),
                        buffer.data()};
  }
};

struct AudioModel::Unit {
  explicit Unit(AudioUnit unit_handle) : handle(unit_handle) {}

  const AudioUnit handle;

  // Properties: guarded by units_mutex_.
  bool input_enabled = false;  // element 1, input scope
  bool output_enabled = true;  // element 0, output scope
  AudioDeviceID device = kAudioObjectUnknown;
  // Client-side formats: [0] output element 0 input scope, [1] input element 1 output scope.
  std::optional<AudioStreamBasicDescription> client_format[2];
  AURenderCallbackStruct input_callback{};
  AURenderCallbackStruct render_callback{};
  bool initialized = false;

  // Initialize, uninitialize, start, stop and dispose take `control`, one at
  // a time, and so do the virtual system's hand-stepped cycles; the I/O
  // itself never does.
  std::mutex control;
  std::unique_ptr<UnitAttachment> attachment;  // from initialize to uninitialize
  std::unique_ptr<UnitIo> io;                  // present from start to stop
  std::unique_ptr<UnitRun> run;                // from start to stop, after `io`

  // Tells the I/O to end: set by stop and by the loss of the device, from any
  // thread, through request_stop(), which also wakes I/O that sleeps on
  // `stop_word` until its next buffer is due.
  std::atomic<bool> stop_requested{false};
  WakeWord stop_word;

  void request_stop() {
    stop_requested.store(true);
    stop_word.change();
    stop_word.wake_sleepers();
  }
};

}  // namespace orvane
