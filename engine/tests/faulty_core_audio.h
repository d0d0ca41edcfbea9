// A CoreAudio that fails one kind of call with a chosen status and passes
// everything else on, for the failure paths of the audio layer.
#pragma once

#include <atomic>
#include <cstdint>

#include "forwarding_core_audio.h"

namespace orvane::testing {

// Selects the call to fail. None fails nothing, so the wrapper then only forwards and counts
// format reads.
enum class Call {
  None,
  GetProperty,     // AudioObjectGetPropertyData of `selector`
  SetProperty,     // AudioObjectSetPropertyData of `selector`
  AddListener,     // AudioObjectAddPropertyListener of `selector`
  RemoveListener,  // AudioObjectRemovePropertyListener of `selector`
  NewInstance,
  SetUnitProperty,  // AudioUnitSetProperty of `selector`
  GetUnitProperty,  // AudioUnitGetProperty of `selector`
  Initialize,
  Start,
  Render,  // AudioUnitRender, inside the input procedure
};

struct Fault {
  Call call = Call::None;
  // For calls that have no selector, faulty() is passed 0, so a nonzero selector here means those
  // faults never fire.
  std::uint32_t selector = 0;  // 0: any
  // Returned in place of forwarding. A status of 0 therefore reports success without the inner
  // system ever seeing the call.
  OSStatus status = 0;
  // RemoveListener: the listener stays registered, as a platform whose
  // removal really failed would leave it.
  bool keeps_listener = false;
};

// Each override asks faulty() first and either returns the fault's status or forwards to the inner
// CoreAudio unchanged.
class FaultyCoreAudio : public ForwardingCoreAudio {
 public:
  FaultyCoreAudio(std::shared_ptr<CoreAudio> inner, Fault fault)
      : ForwardingCoreAudio(std::move(inner)), fault_(fault) {}

  // How often the fault was met.
  int hits() const { return hits_.load(); }
  // Calls of AudioUnitGetProperty(kAudioUnitProperty_StreamFormat), faulty or not.
  int format_reads() const { return format_reads_.load(); }

  OSStatus AudioObjectGetPropertyData(AudioObjectID object,
                                      const AudioObjectPropertyAddress* address,
                                      std::uint32_t qualifier_size, const void* qualifier,
                                      std::uint32_t* io_size, void* out_data) override {
    // A failed read returns before forwarding, so io_size and out_data are left exactly as the
    // caller passed them.
    if (faulty(Call::GetProperty, address->mSelector)) return fault_.status;
    return ForwardingCoreAudio::AudioObjectGetPropertyData(object, address, qualifier_size,
                                                           qualifier, io_size, out_data);
  }
  OSStatus AudioObjectSetPropertyData(AudioObjectID object,
                                      const AudioObjectPropertyAddress* address,
                                      std::uint32_t qualifier_size, const void* qualifier,
                                      std::uint32_t data_size, const void* data) override {
    if (faulty(Call::SetProperty, address->mSelector)) return fault_.status;
    return ForwardingCoreAudio::AudioObjectSetPropertyData(object, address, qualifier_size,
                                                           qualifier, data_size, data);
  }
  OSStatus AudioObjectAddPropertyListener(AudioObjectID object,
                                          const AudioObjectPropertyAddress* address,
                                          AudioObjectPropertyListenerProc listener,
                                          void* client_data) override {
    if (faulty(Call::AddListener, address->mSelector)) return fault_.status;
    return ForwardingCoreAudio::AudioObjectAddPropertyListener(object, address, listener,
                                                               client_data);
  }
  OSStatus AudioObjectRemovePropertyListener(AudioObjectID object,
                                             const AudioObjectPropertyAddress* address,
                                             AudioObjectPropertyListenerProc listener,
                                             void* client_data) override {
    // Unless told to keep it, the listener goes all the same, so that a
    // failed removal leaves nothing behind.
    if (faulty(Call::RemoveListener, address->mSelector)) {
      // The fault's status is returned in both cases; keeps_listener decides only whether the
      // inner system still holds the listener.
      if (!fault_.keeps_listener) {
        ForwardingCoreAudio::AudioObjectRemovePropertyListener(object, address, listener,
                                                               client_data);
      }
      return fault_.status;
    }
    return ForwardingCoreAudio::AudioObjectRemovePropertyListener(object, address, listener,
                                                                  client_data);
  }
  OSStatus AudioComponentInstanceNew(AudioComponent component,
                                     AudioComponentInstance* out_instance) override {
    if (faulty(Call::NewInstance, 0)) return fault_.status;
    return ForwardingCoreAudio::AudioComponentInstanceNew(component, out_instance);
  }
  OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                                AudioUnitElement element, const void* data,
                                std::uint32_t data_size) override {
    if (faulty(Call::SetUnitProperty, property)) return fault_.status;
    return ForwardingCoreAudio::AudioUnitSetProperty(unit, property, scope, element, data,
                                                     data_size);
  }
  OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                                AudioUnitElement element, void* out_data,
                                std::uint32_t* io_size) override {
    // Counted before the fault check, so reads that are made to fail are counted as well.
    if (property == kAudioUnitProperty_StreamFormat) ++format_reads_;
    if (faulty(Call::GetUnitProperty, property)) return fault_.status;
    return ForwardingCoreAudio::AudioUnitGetProperty(unit, property, scope, element, out_data,
                                                     io_size);
  }
  OSStatus AudioUnitInitialize(AudioUnit unit) override {
    if (faulty(Call::Initialize, 0)) return fault_.status;
    return ForwardingCoreAudio::AudioUnitInitialize(unit);
  }
  OSStatus AudioOutputUnitStart(AudioUnit unit) override {
    if (faulty(Call::Start, 0)) return fault_.status;
    return ForwardingCoreAudio::AudioOutputUnitStart(unit);
  }

  OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* action_flags,
                           const AudioTimeStamp* time_stamp, std::uint32_t bus_number,
                           std::uint32_t frame_count, AudioBufferList* data) override {
    // Selector 0 is passed here too, so with a Render fault every render in the input procedure
    // fails for as long as the fault is set.
    if (faulty(Call::Render, 0)) return fault_.status;
    return ForwardingCoreAudio::AudioUnitRender(unit, action_flags, time_stamp, bus_number,
                                                frame_count, data);
  }

  // Replaces the fault in a plain, non-atomic write and leaves hits_ and format_reads_ as they
  // are.
  void set_fault(Fault fault) { fault_ = fault; }

 private:
  bool faulty(Call call, std::uint32_t selector) {
    // A call matches only if its kind equals the fault's and the fault's selector is 0 or equal to
    // the call's. For example, Fault{Call::GetProperty, 0, s} fails every
    // AudioObjectGetPropertyData.
    if (fault_.call != call || (fault_.selector != 0 && fault_.selector != selector)) return false;
    // Hits are counted only on a match, so hits() tells how many calls were actually failed.
    ++hits_;
    return true;
  }

  Fault fault_;
  // Atomic, so the counts can be read while calls, including renders from the input procedure,
  // keep arriving.
  std::atomic<int> hits_{0};
  std::atomic<int> format_reads_{0};
};

}  // namespace orvane::testing
