// A CoreAudio that passes everything on, except that each input or render
// callback set on a unit is replaced by one that hands every call to
// around(), with the original to call, on the unit's I/O thread. For tests
// that look at, or change, what the audio layer's procedures get.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "forwarding_core_audio.h"

namespace orvane::testing {

class WrappingCoreAudio : public ForwardingCoreAudio {
 public:
  using ForwardingCoreAudio::ForwardingCoreAudio;

  OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                                AudioUnitElement element, const void* data,
                                std::uint32_t data_size) override {
    const bool is_callback = property == kAudioUnitProperty_SetRenderCallback ||
                             property == kAudioOutputUnitProperty_SetInputCallback;
    if (!is_callback || data == nullptr || data_size != sizeof(AURenderCallbackStruct) ||
        static_cast<const AURenderCallbackStruct*>(data)->inputProc == nullptr) {
      return ForwardingCoreAudio::AudioUnitSetProperty(unit, property, scope, element, data,
                                                       data_size);
    }
    AURenderCallbackStruct wrapped{};
    {
      std::lock_guard lock(mutex_);
      wrappings_.push_back({this, *static_cast<const AURenderCallbackStruct*>(data)});
      wrapped = AURenderCallbackStruct{wrapped_procedure, &wrappings_.back()};
    }
    return ForwardingCoreAudio::AudioUnitSetProperty(unit, property, scope, element, &wrapped,
                                                     sizeof(wrapped));
  }

 protected:
  // One call of a wrapped procedure; `original` runs it.
  virtual OSStatus around(const AURenderCallbackStruct& original,
                          AudioUnitRenderActionFlags* action_flags,
                          const AudioTimeStamp* time_stamp, std::uint32_t bus_number,
                          std::uint32_t frame_count, AudioBufferList* data) = 0;

  static OSStatus call(const AURenderCallbackStruct& original,
                       AudioUnitRenderActionFlags* action_flags, const AudioTimeStamp* time_stamp,
                       std::uint32_t bus_number, std::uint32_t frame_count, AudioBufferList* data) {
    return original.inputProc(original.inputProcRefCon, action_flags, time_stamp, bus_number,
                              frame_count, data);
  }

 private:
  struct Wrapping {
    WrappingCoreAudio* self;
    AURenderCallbackStruct original;
  };

  static OSStatus wrapped_procedure(void* ref_con, AudioUnitRenderActionFlags* action_flags,
                                    const AudioTimeStamp* time_stamp, std::uint32_t bus_number,
                                    std::uint32_t frame_count, AudioBufferList* data) {
    const auto& wrapping = *static_cast<const Wrapping*>(ref_con);
    return wrapping.self->around(wrapping.original, action_flags, time_stamp, bus_number,
                                 frame_count, data);
  }

  std::mutex mutex_;  // build-time only
  // One entry per callback set, never removed, so that a procedure running
  // late still finds its original.
  std::deque<Wrapping> wrappings_;
};

}  // namespace orvane::testing
