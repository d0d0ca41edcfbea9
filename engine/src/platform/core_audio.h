// The one seam between the audio layer and the platform: each method is the
// CoreAudio, AudioToolbox or CoreFoundation C function of the same name, with
// the same arguments and results. The virtual audio system implements it on
// Linux; on macOS each method would forward to the real function.
//
// Threads: every method may be called from any thread. AudioUnitRender is
// called from the unit's own I/O thread, inside its input callback.
#pragma once

#include <cstdint>

#include "platform/core_audio_types.h"

namespace orvane {

class CoreAudio {
 public:
  virtual ~CoreAudio() = default;

  // ---- audio objects ----
  virtual OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object,
                                                  const AudioObjectPropertyAddress* address,
                                                  std::uint32_t qualifier_size,
                                                  const void* qualifier,
                                                  std::uint32_t* out_size) = 0;
  // `io_size` holds the room at `out_data` and receives the bytes written.
  virtual OSStatus AudioObjectGetPropertyData(AudioObjectID object,
                                              const AudioObjectPropertyAddress* address,
                                              std::uint32_t qualifier_size, const void* qualifier,
                                              std::uint32_t* io_size, void* out_data) = 0;
  virtual OSStatus AudioObjectSetPropertyData(AudioObjectID object,
                                              const AudioObjectPropertyAddress* address,
                                              std::uint32_t qualifier_size, const void* qualifier,
                                              std::uint32_t data_size, const void* data) = 0;
  virtual OSStatus AudioObjectAddPropertyListener(AudioObjectID object,
                                                  const AudioObjectPropertyAddress* address,
                                                  AudioObjectPropertyListenerProc listener,
                                                  void* client_data) = 0;
  // Once this returns, the listener is not running and will not be called
  // again (unless it is called from that very listener).
  virtual OSStatus AudioObjectRemovePropertyListener(AudioObjectID object,
                                                     const AudioObjectPropertyAddress* address,
                                                     AudioObjectPropertyListenerProc listener,
                                                     void* client_data) = 0;

  // ---- audio components and units ----
  virtual AudioComponent AudioComponentFindNext(AudioComponent after,
                                                const AudioComponentDescription* description) = 0;
  virtual OSStatus AudioComponentInstanceNew(AudioComponent component,
                                             AudioComponentInstance* out_instance) = 0;
  virtual OSStatus AudioComponentInstanceDispose(AudioComponentInstance instance) = 0;
  virtual OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID property,
                                        AudioUnitScope scope, AudioUnitElement element,
                                        void* out_data, std::uint32_t* io_size) = 0;
  virtual OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID property,
                                        AudioUnitScope scope, AudioUnitElement element,
                                        const void* data, std::uint32_t data_size) = 0;
  virtual OSStatus AudioUnitInitialize(AudioUnit unit) = 0;
  virtual OSStatus AudioUnitUninitialize(AudioUnit unit) = 0;
  virtual OSStatus AudioOutputUnitStart(AudioUnit unit) = 0;
  virtual OSStatus AudioOutputUnitStop(AudioUnit unit) = 0;
  virtual OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* action_flags,
                                   const AudioTimeStamp* time_stamp, std::uint32_t bus_number,
                                   std::uint32_t frame_count, AudioBufferList* data) = 0;

  // ---- host clock ----
  virtual kern_return_t mach_timebase_info(mach_timebase_info_data_t* info) = 0;

  // ---- strings ----
  virtual CFIndex CFStringGetLength(CFStringRef string) = 0;
  virtual void CFStringGetCharacters(CFStringRef string, CFRange range, UniChar* buffer) = 0;
  virtual void CFRelease(CFTypeRef object) = 0;
};

}  // namespace orvane
