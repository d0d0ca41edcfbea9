// A HAL output unit instance of the virtual audio system and the I/O that
// runs it once started: one thread per unit paced against a steady clock, or
// cycles run by hand on the stepping thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/virtual/source_player.h"
#include "platform/virtual/virtual_audio_system.h"
#include "platform/virtual/wav_file.h"
#include "wake_word.h"

namespace orvane {

// What a started unit runs with, fixed at the start.
struct VirtualAudioSystem::UnitIo {
  bool input = false;
  AURenderCallbackStruct callback{};
  std::uint32_t frames = 0;    // per cycle, in stream frames
  std::uint32_t channels = 0;  // of the client side
  double rate = 0;             // of the client side, Hz
  std::size_t device_index = 0;
  std::int64_t start_us = 0;  // device time at the start
  std::uint64_t frames_done = 0;
  std::vector<float> buffer;  // the device's side of one cycle; never cleared between cycles
  AudioBufferList list{};
  std::thread thread;  // real clock only
};

struct VirtualAudioSystem::Unit {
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

  // Start, stop, uninitialize, dispose and hand-stepped cycles take `control`,
  // one at a time; the unit's own I/O thread never does.
  std::mutex control;
  std::unique_ptr<UnitIo> io;           // present from start to stop
  std::optional<SourcePlayer> source;   // input units, from initialize
  std::optional<WavRecorder> recorder;  // output units that record their device

  // Tells the I/O to end: set by stop and by the loss of the device, from any
  // thread, through request_stop(), which also wakes the I/O thread where it
  // sleeps on `pace` until its next buffer is due.
  std::atomic<bool> stop_requested{false};
  WakeWord pace;

  void request_stop() {
    stop_requested.store(true);
    pace.change();
    pace.wake_sleepers();
  }
};

}  // namespace orvane
