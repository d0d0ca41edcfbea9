// A CoreAudio that passes every call on to another one, for fakes that change
// the answer to a few calls and leave the rest to a virtual audio system.
#pragma once

#include <memory>
#include <utility>

#include "platform/core_audio.h"

namespace orvane::testing {

// Every override hands its arguments unchanged to `inner_` and returns whatever it returns, so a
// subclass can override only the calls it fakes. Inside an override, it can still reach the inner
// system by calling the base version, such as `ForwardingCoreAudio::AudioUnitRender(...)`.
class ForwardingCoreAudio : public CoreAudio {
 public:
  // Shared ownership keeps the inner system alive as long as this wrapper, even if the test drops
  // its own handle. `inner` must not be null, because every method dereferences `inner_` without a
  // check.
  explicit ForwardingCoreAudio(std::shared_ptr<CoreAudio> inner) : inner_(std::move(inner)) {}

  // This size query pairs with `AudioObjectGetPropertyData` below, and each one forwards on its
  // own. A fake that changes the data a property returns, and with it the data's size, must
  // override both calls, or callers will size their buffer from the inner system's answer.
  OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object,
                                          const AudioObjectPropertyAddress* address,
                                          std::uint32_t qualifier_size, const void* qualifier,
                                          std::uint32_t* out_size) override {
    return inner_->AudioObjectGetPropertyDataSize(object, address, qualifier_size, qualifier,
                                                  out_size);
  }
  OSStatus AudioObjectGetPropertyData(AudioObjectID object,
                                      const AudioObjectPropertyAddress* address,
                                      std::uint32_t qualifier_size, const void* qualifier,
                                      std::uint32_t* io_size, void* out_data) override {
    return inner_->AudioObjectGetPropertyData(object, address, qualifier_size, qualifier, io_size,
                                              out_data);
  }
  OSStatus AudioObjectSetPropertyData(AudioObjectID object,
                                      const AudioObjectPropertyAddress* address,
                                      std::uint32_t qualifier_size, const void* qualifier,
                                      std::uint32_t data_size, const void* data) override {
    return inner_->AudioObjectSetPropertyData(object, address, qualifier_size, qualifier, data_size,
                                              data);
  }
  // The listener and `client_data` reach the inner system unchanged, so that system is the one
  // that later invokes them. A subclass that intercepts this call should also intercept the
  // matching remove, so that registrations stay paired.
  OSStatus AudioObjectAddPropertyListener(AudioObjectID object,
                                          const AudioObjectPropertyAddress* address,
                                          AudioObjectPropertyListenerProc listener,
                                          void* client_data) override {
    return inner_->AudioObjectAddPropertyListener(object, address, listener, client_data);
  }
  OSStatus AudioObjectRemovePropertyListener(AudioObjectID object,
                                             const AudioObjectPropertyAddress* address,
                                             AudioObjectPropertyListenerProc listener,
                                             void* client_data) override {
    return inner_->AudioObjectRemovePropertyListener(object, address, listener, client_data);
  }

  // Unlike its neighbours, this call returns a component handle rather than a status. Passing
  // `after` through lets a caller walk the inner system's components one by one.
  AudioComponent AudioComponentFindNext(AudioComponent after,
                                        const AudioComponentDescription* description) override {
    return inner_->AudioComponentFindNext(after, description);
  }
  OSStatus AudioComponentInstanceNew(AudioComponent component,
                                     AudioComponentInstance* out_instance) override {
    return inner_->AudioComponentInstanceNew(component, out_instance);
  }
  OSStatus AudioComponentInstanceDispose(AudioComponentInstance instance) override {
    return inner_->AudioComponentInstanceDispose(instance);
  }
  OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                                AudioUnitElement element, void* out_data,
                                std::uint32_t* io_size) override {
    return inner_->AudioUnitGetProperty(unit, property, scope, element, out_data, io_size);
  }
  OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                                AudioUnitElement element, const void* data,
                                std::uint32_t data_size) override {
    return inner_->AudioUnitSetProperty(unit, property, scope, element, data, data_size);
  }
  OSStatus AudioUnitInitialize(AudioUnit unit) override {
    return inner_->AudioUnitInitialize(unit);
  }
  OSStatus AudioUnitUninitialize(AudioUnit unit) override {
    return inner_->AudioUnitUninitialize(unit);
  }
  OSStatus AudioOutputUnitStart(AudioUnit unit) override {
    return inner_->AudioOutputUnitStart(unit);
  }
  OSStatus AudioOutputUnitStop(AudioUnit unit) override {
    return inner_->AudioOutputUnitStop(unit);
  }
  // The inner system fills `data` in place. An override that changes the rendered samples can call
  // the base version first and then edit the buffers.
  OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* action_flags,
                           const AudioTimeStamp* time_stamp, std::uint32_t bus_number,
                           std::uint32_t frame_count, AudioBufferList* data) override {
    return inner_->AudioUnitRender(unit, action_flags, time_stamp, bus_number, frame_count, data);
  }

  // Timebase requests also reach the inner system, so tick-to-time conversions match the clock
  // that the inner system reports.
  kern_return_t mach_timebase_info(mach_timebase_info_data_t* info) override {
    return inner_->mach_timebase_info(info);
  }

  // Callers usually read the length first and then pass a range within it to
  // `CFStringGetCharacters`, whose buffer must hold `range.length` UniChars.
  CFIndex CFStringGetLength(CFStringRef string) override {
    return inner_->CFStringGetLength(string);
  }
  void CFStringGetCharacters(CFStringRef string, CFRange range, UniChar* buffer) override {
    inner_->CFStringGetCharacters(string, range, buffer);
  }
  // Objects handed out by the inner system are released back through it.
  void CFRelease(CFTypeRef object) override { inner_->CFRelease(object); }

 private:
  std::shared_ptr<CoreAudio> inner_;
};

}  // namespace orvane::testing
