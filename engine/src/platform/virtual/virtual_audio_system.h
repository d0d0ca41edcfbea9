// The virtual audio system: our stand-in for CoreAudio on machines without
// it. A property store over the system object and one object per scenario
// device, property listeners called on a notification thread of its own, and
// HAL output unit instances bound to its devices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/core_audio.h"
#include "platform/virtual/listener_registry.h"
#include "platform/virtual/property_value.h"
#include "platform/virtual/scenario.h"

namespace orvane {

class VirtualAudioSystem final : public CoreAudio {
 public:
  // Devices get the ids kFirstDeviceId, kFirstDeviceId + 1, ... in scenario order.
  static constexpr AudioObjectID kFirstDeviceId = 100;

  explicit VirtualAudioSystem(Scenario scenario);
  ~VirtualAudioSystem() override;

  // The system of ORVANE_VIRTUAL_AUDIO (unset or empty: the default pair). A
  // scenario that cannot be read or parsed prints one line on standard error
  // and gives a system without devices.
  static std::shared_ptr<VirtualAudioSystem> from_environment();

  // Id of the device at `index` of the scenario.
  static AudioDeviceID device_id(std::size_t index) {
    return kFirstDeviceId + static_cast<AudioObjectID>(index);
  }

  OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object,
                                          const AudioObjectPropertyAddress* address,
                                          std::uint32_t qualifier_size, const void* qualifier,
                                          std::uint32_t* out_size) override;
  OSStatus AudioObjectGetPropertyData(AudioObjectID object,
                                      const AudioObjectPropertyAddress* address,
                                      std::uint32_t qualifier_size, const void* qualifier,
                                      std::uint32_t* io_size, void* out_data) override;
  OSStatus AudioObjectSetPropertyData(AudioObjectID object,
                                      const AudioObjectPropertyAddress* address,
                                      std::uint32_t qualifier_size, const void* qualifier,
                                      std::uint32_t data_size, const void* data) override;
  OSStatus AudioObjectAddPropertyListener(AudioObjectID object,
                                          const AudioObjectPropertyAddress* address,
                                          AudioObjectPropertyListenerProc listener,
                                          void* client_data) override;
  OSStatus AudioObjectRemovePropertyListener(AudioObjectID object,
                                             const AudioObjectPropertyAddress* address,
                                             AudioObjectPropertyListenerProc listener,
                                             void* client_data) override;

  AudioComponent AudioComponentFindNext(AudioComponent after,
                                        const AudioComponentDescription* description) override;
  OSStatus AudioComponentInstanceNew(AudioComponent component,
                                     AudioComponentInstance* out_instance) override;
  OSStatus AudioComponentInstanceDispose(AudioComponentInstance instance) override;
  OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                                AudioUnitElement element, void* out_data,
                                std::uint32_t* io_size) override;
  OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                                AudioUnitElement element, const void* data,
                                std::uint32_t data_size) override;
  OSStatus AudioUnitInitialize(AudioUnit unit) override;
  OSStatus AudioUnitUninitialize(AudioUnit unit) override;
  OSStatus AudioOutputUnitStart(AudioUnit unit) override;
  OSStatus AudioOutputUnitStop(AudioUnit unit) override;
  OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* action_flags,
                           const AudioTimeStamp* time_stamp, std::uint32_t bus_number,
                           std::uint32_t frame_count, AudioBufferList* data) override;

  kern_return_t mach_timebase_info(mach_timebase_info_data_t* info) override;

  CFIndex CFStringGetLength(CFStringRef string) override;
  void CFStringGetCharacters(CFStringRef string, CFRange range, UniChar* buffer) override;
  void CFRelease(CFTypeRef object) override;

 private:
  // Mutable state of one device; the scenario entry stays as given.
  struct Device {
    ScenarioDevice spec;
    AudioDeviceID id;
    double nominal_rate;
    std::uint32_t buffer_frame_size;
    bool alive = true;
  };
  struct Unit;

  // Callers hold mutex_.
  Device* find_device(AudioObjectID object);
  OSStatus read_locked(AudioObjectID object, const AudioObjectPropertyAddress& address,
                       PropertyValue& value);
  OSStatus read_system(const AudioObjectPropertyAddress& address, PropertyValue& value);
  OSStatus read_device(const Device& device, const AudioObjectPropertyAddress& address,
                       PropertyValue& value);
  OSStatus write_device(Device& device, const AudioObjectPropertyAddress& address,
                        std::uint32_t data_size, const void* data, bool& changed);

  OSStatus read(AudioObjectID object, const AudioObjectPropertyAddress& address,
                PropertyValue& value);
  // Callers hold units_mutex_.
  Unit* find_unit(AudioUnit unit);
  // Runs `change` on the unit under units_mutex_; an unknown handle is refused.
  OSStatus change_unit(AudioUnit unit, OSStatus (*change)(Unit&));
  OSStatus read_unit(const Unit& unit, AudioUnitPropertyID property, AudioUnitScope scope,
                     AudioUnitElement element, PropertyValue& value);

  std::mutex mutex_;  // guards devices_' mutable state
  std::vector<Device> devices_;
  std::optional<std::size_t> default_input_;
  std::optional<std::size_t> default_output_;
  std::int32_t enumeration_status_;

  std::mutex units_mutex_;  // taken before mutex_ when both are needed
  std::unordered_map<AudioUnit, std::unique_ptr<Unit>> units_;
  std::uintptr_t next_unit_handle_ = 1;  // 0 would be a null handle

  ListenerRegistry listeners_;  // last: its thread stops before the rest goes
};

}  // namespace orvane
