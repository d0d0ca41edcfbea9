// The audio model: what both of our audio systems are made of. A property
// store over the system object and one object per device, property
// listeners called on a notification thread of their own, and HAL output
// unit instances bound to the devices. A system built on it says where the
// devices come from (add_device, lose_device, set_default_device) and what
// drives a started unit's I/O (run_unit), and calls run_callback once per
// buffer from whatever thread does the I/O.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/audio_direction.h"
#include "platform/core_audio.h"
#include "platform/model/device_description.h"
#include "platform/model/listener_registry.h"
#include "platform/model/property_value.h"

namespace orvane {

class AudioModel : public CoreAudio {
 public:
  // Devices get the ids kFirstDeviceId, kFirstDeviceId + 1, ... in the order
  // they are added; an id is never given twice.
  static constexpr AudioObjectID kFirstDeviceId = 100;

  // Systems built on the model call dispose_units() in their own destructor,
  // while what their units' I/O uses still exists.
  ~AudioModel() override;

  // What is open, for tests that check that everything was released.
  std::size_t unit_count();
  std::size_t listener_count() { return listeners_.size(); }

  OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object,
                                          const AudioObjectPropertyAddress* address,
                                          std::uint32_t qualifier_size, const void* qualifier,
                                          std::uint32_t* out_size) final;
  OSStatus AudioObjectGetPropertyData(AudioObjectID object,
                                      const AudioObjectPropertyAddress* address,
                                      std::uint32_t qualifier_size, const void* qualifier,
                                      std::uint32_t* io_size, void* out_data) final;
  OSStatus AudioObjectSetPropertyData(AudioObjectID object,
                                      const AudioObjectPropertyAddress* address,
                                      std::uint32_t qualifier_size, const void* qualifier,
                                      std::uint32_t data_size, const void* data) final;
  OSStatus AudioObjectAddPropertyListener(AudioObjectID object,
                                          const AudioObjectPropertyAddress* address,
                                          AudioObjectPropertyListenerProc listener,
                                          void* client_data) final;
  OSStatus AudioObjectRemovePropertyListener(AudioObjectID object,
                                             const AudioObjectPropertyAddress* address,
                                             AudioObjectPropertyListenerProc listener,
                                             void* client_data) final;

  AudioComponent AudioComponentFindNext(AudioComponent after,
                                        const AudioComponentDescription* description) final;
  OSStatus AudioComponentInstanceNew(AudioComponent component,
                                     AudioComponentInstance* out_instance) final;
  OSStatus AudioComponentInstanceDispose(AudioComponentInstance instance) final;
  OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                                AudioUnitElement element, void* out_data,
                                std::uint32_t* io_size) final;
  OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID property, AudioUnitScope scope,
                                AudioUnitElement element, const void* data,
                                std::uint32_t data_size) final;
  OSStatus AudioUnitInitialize(AudioUnit unit) final;
  OSStatus AudioUnitUninitialize(AudioUnit unit) final;
  OSStatus AudioOutputUnitStart(AudioUnit unit) final;
  OSStatus AudioOutputUnitStop(AudioUnit unit) final;
  OSStatus AudioUnitRender(AudioUnit unit, AudioUnitRenderActionFlags* action_flags,
                           const AudioTimeStamp* time_stamp, std::uint32_t bus_number,
                           std::uint32_t frame_count, AudioBufferList* data) final;

  // Host time counts nanoseconds; it always reads unless a system says otherwise.
  kern_return_t mach_timebase_info(mach_timebase_info_data_t* info) override;

  CFIndex CFStringGetLength(CFStringRef string) final;
  void CFStringGetCharacters(CFStringRef string, CFRange range, UniChar* buffer) final;
  void CFRelease(CFTypeRef object) final;

 protected:
  // One device, from the moment it is added for as long as the model lives:
  // a lost device stays, dead, so that pointers to it stay valid.
  struct Device {
    Device(DeviceDescription given, AudioDeviceID device_id, std::uint32_t frames)
        : description(std::move(given)),
          id(device_id),
          nominal_rate(description.nominal_rate),
          buffer_frames(frames) {}
    DeviceDescription description;  // guarded by mutex_
    const AudioDeviceID id;
    double nominal_rate;                       // guarded by mutex_
    bool alive = true;                         // guarded by mutex_
    std::atomic<std::uint32_t> buffer_frames;  // 'fsiz'; written under mutex_
  };
  struct Unit;
  struct UnitIo;
  // What a system keeps for an initialized unit (a recording, a source), from
  // AudioUnitInitialize to AudioUnitUninitialize or disposal.
  class UnitAttachment {
   public:
    virtual ~UnitAttachment() = default;
  };
  // What drives a started unit's I/O: a thread, a server's stream. Destroying
  // it ends the I/O; once the destructor returns, run_callback is not running
  // for the unit and will not be called again for this start.
  class UnitRun {
   public:
    virtual ~UnitRun() = default;
  };
  // The I/O cycle running on this thread, if any.
  struct Cycle {
    const AudioModel* system;
    Unit* unit;
    UnitIo* io;
  };

  explicit AudioModel(std::int32_t enumeration_status = 0);

  // Adds a device at the end of the device list, its buffer frame size the
  // preferred one within its range, and tells the 'dev#' listeners.
  AudioDeviceID add_device(DeviceDescription description);
  // Replaces what describes a live device; its nominal rate and buffer size
  // stay. Tells nobody: the platform announces no such change either.
  void update_device(AudioDeviceID id, DeviceDescription description);
  // Marks a device lost: out of 'dev#', defaults that named it moved on, its
  // units told to stop (never joined), its 'livn' listeners notified. Any
  // thread.
  void lose_device(AudioDeviceID id);
  // Makes `device` (none: no device) the system default of a direction and
  // tells its listeners when that changed.
  void set_default_device(Direction direction, std::optional<AudioDeviceID> device);
  // The started units of `device`, in the order they were made.
  std::vector<std::shared_ptr<Unit>> units_of(AudioDeviceID device);
  // Stops and disposes of the units still open.
  void dispose_units();

  // Runs the unit's callback once over io.buffer (io.frames frames): the
  // input procedure after the buffer was filled, or the render procedure,
  // which fills it. On the thread that does the unit's I/O, one at a time.
  void run_callback(Unit& unit, UnitIo& io);
  static const Cycle* current_cycle() { return current_cycle_; }

  // Brings the devices up to date before the system's device list or a
  // default device is read, for a source of devices that changes on its
  // own. Called without any of the model's locks.
  virtual void refresh_devices() {}
  // On AudioUnitInitialize, with the unit's `control` held: what the system
  // keeps for the unit (null for nothing), or the status that fails it.
  virtual std::expected<std::unique_ptr<UnitAttachment>, OSStatus> attach_unit(
      Unit& unit, AudioDeviceID device, const AudioStreamBasicDescription& client_format);
  // On AudioOutputUnitStart, with the unit's `control` held and `io` in
  // place: starts the I/O, or gives the status that fails the start.
  virtual std::expected<std::unique_ptr<UnitRun>, OSStatus> run_unit(Unit& unit, UnitIo& io) = 0;

  ListenerRegistry& listeners() { return listeners_; }

 private:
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
  void release_io(Unit& unit);

  std::mutex mutex_;  // guards the devices' mutable state and the defaults
  std::vector<std::unique_ptr<Device>> devices_;
  std::optional<AudioDeviceID> default_input_;
  std::optional<AudioDeviceID> default_output_;
  const std::int32_t enumeration_status_;

  std::mutex units_mutex_;  // taken before mutex_ when both are needed; never held while waiting
  std::unordered_map<AudioUnit, std::shared_ptr<Unit>> units_;
  std::uintptr_t next_unit_handle_ = 1;  // 0 would be a null handle

  ListenerRegistry listeners_;  // last: its thread stops before the rest goes
};

}  // namespace orvane
