// The virtual audio system: our stand-in for CoreAudio on machines without
// it. A property store over the system object and one object per scenario
// device, property listeners called on a notification thread of its own, and
// HAL output unit instances bound to its devices, whose I/O runs once they
// are started: on a thread of their own, paced at the stream's rate x the
// scenario's speed, or by hand, one cycle per step, for tests.
#pragma once

#include <atomic>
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
#include "platform/virtual/wav_file.h"

namespace orvane {

// How started units run: each on an I/O thread of its own at the scenario's
// speed, or only when a test steps their device.
enum class IoClock { Real, HandStepped };

class VirtualAudioSystem final : public CoreAudio {
 public:
  // Devices get the ids kFirstDeviceId, kFirstDeviceId + 1, ... in scenario order.
  static constexpr AudioObjectID kFirstDeviceId = 100;

  explicit VirtualAudioSystem(Scenario scenario, IoClock clock = IoClock::Real);
  // Stops and disposes of the units still open.
  ~VirtualAudioSystem() override;

  // The system of ORVANE_VIRTUAL_AUDIO (unset or empty: the default pair). A
  // scenario that cannot be read or parsed prints one line on standard error
  // and gives a system without devices.
  static std::shared_ptr<VirtualAudioSystem> from_environment();

  // Id of the device at `index` of the scenario.
  static AudioDeviceID device_id(std::size_t index) {
    return kFirstDeviceId + static_cast<AudioObjectID>(index);
  }

  // Hand-stepped systems only: runs `cycles` I/O cycles of every started unit
  // of `device` on the calling thread (their callbacks run here), then
  // returns once the notifications they caused have been delivered. One cycle
  // is one buffer: 'fsiz' frames for input, the device's buffer for output.
  void step(AudioDeviceID device, std::uint32_t cycles = 1);

  // What is open, for tests that check that everything was released.
  std::size_t unit_count();
  std::size_t listener_count() { return listeners_.size(); }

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
  // What the I/O of a device's units shares without a lock.
  struct DeviceClock {
    explicit DeviceClock(std::uint32_t frames) : buffer_frames(frames) {}
    std::atomic<std::uint32_t> buffer_frames;  // 'fsiz'; written under mutex_
    std::atomic<std::int64_t> elapsed_us{0};   // device time since its first stream started
    std::atomic<bool> loss_raised{false};
    std::atomic<bool> timebase_failed{false};
  };
  // Mutable state of one device (guarded by mutex_); the scenario entry stays
  // as given.
  struct Device {
    ScenarioDevice entry;
    AudioDeviceID id;
    double nominal_rate;
    std::shared_ptr<const WavAudio> wav;  // a WAV source, decoded
    std::unique_ptr<DeviceClock> clock;
    bool alive = true;
    bool recording = false;  // a unit writes `record`
  };
  struct Unit;
  struct UnitIo;
  // The I/O cycle running on this thread, if any.
  struct Cycle {
    const VirtualAudioSystem* system;
    Unit* unit;
    UnitIo* io;
    std::int64_t time_us;  // device time at the cycle's start
  };
  static thread_local const Cycle* current_cycle_;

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
  std::shared_ptr<Unit> share_unit(AudioUnit unit);
  OSStatus read_unit(const Unit& unit, AudioUnitPropertyID property, AudioUnitScope scope,
                     AudioUnitElement element, PropertyValue& value);

  // The client side's stream format of the unit's direction; callers hold
  // units_mutex_.
  OSStatus read_client_format(const Unit& unit, AudioStreamBasicDescription& format);
  // Unit life; callers hold the unit's `control`.
  OSStatus prepare_io(Unit& unit);
  OSStatus start_io(Unit& unit);
  void stop_io(Unit& unit);
  void close_recorder(Unit& unit);
  void run_io_thread(Unit& unit, UnitIo& io);
  void run_cycle(Unit& unit, UnitIo& io);

  // Marks a device lost: out of 'dev#', defaults moved on, its units told to
  // stop (never joined), its 'livn' listeners notified. Any thread.
  void lose_device(std::size_t index);

  std::mutex mutex_;  // guards devices_' mutable state
  std::vector<Device> devices_;
  std::optional<std::size_t> default_input_;
  std::optional<std::size_t> default_output_;
  std::int32_t enumeration_status_;

  const IoClock clock_;
  const double speed_;

  std::mutex units_mutex_;  // taken before mutex_ when both are needed; never held while waiting
  std::unordered_map<AudioUnit, std::shared_ptr<Unit>> units_;
  std::uintptr_t next_unit_handle_ = 1;  // 0 would be a null handle

  ListenerRegistry listeners_;  // last: its thread stops before the rest goes
};

}  // namespace orvane
