// A HAL output unit instance of the virtual audio system. Its properties are
// set from the thread that owns the stream; the I/O thread that paces a
// started unit's callbacks belongs to the stream support built on top.
#pragma once

#include <optional>

#include "platform/virtual/virtual_audio_system.h"

namespace orvane {

struct VirtualAudioSystem::Unit {
  bool input_enabled = false;  // element 1, input scope
  bool output_enabled = true;  // element 0, output scope
  AudioDeviceID device = kAudioObjectUnknown;
  // Client-side formats: [0] output element 0 input scope, [1] input element 1 output scope.
  std::optional<AudioStreamBasicDescription> client_format[2];
  AURenderCallbackStruct input_callback{};
  AURenderCallbackStruct render_callback{};
  bool initialized = false;
  bool running = false;
};

}  // namespace orvane
