/*
 * Implements the model's property store, device list, default devices and listener notifications
 * over the CoreAudio interface. Reads and writes take mutex_, find the object by id, dispatch on
 * selector and scope, and answer with the platform's status codes. Devices are never removed: a
 * lost one stays in devices_ with alive cleared, so an id always maps to index id -
 * kFirstDeviceId. Notifications go to listeners_ only after the locks are released. Unit teardown
 * copies the unit table under units_mutex_ and disposes of the units outside it.
 */
#include "platform/model/audio_model.h"

#include <algorithm>
#include <cstring>

#include "platform/model/model_unit.h"

namespace orvane {

namespace {

constexpr std::uint32_t kPreferredBufferFrames = 512;

bool is_direction_scope(AudioObjectPropertyScope scope) {
  return scope == kAudioObjectPropertyScopeInput || scope == kAudioObjectPropertyScopeOutput;
}

// Global, input or output scope; the properties that use it answer on any of the three.
bool any_scope(AudioObjectPropertyScope scope) {
  return scope == kAudioObjectPropertyScopeGlobal || is_direction_scope(scope);
}

// Global scope and main element, the address form of every notification this file sends.
constexpr AudioObjectPropertyAddress global(AudioObjectPropertySelector selector) {
  return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

constexpr AudioObjectPropertySelector default_selector(Direction direction) {
  return direction == Direction::Input ? kAudioHardwarePropertyDefaultInputDevice
                                       : kAudioHardwarePropertyDefaultOutputDevice;
}

// A system-object read that the device source brings up to date first.
bool reads_current_devices(AudioObjectID object, const AudioObjectPropertyAddress& address,
                           bool size_read) {
  // Only system-object reads refresh; device reads never do.
  if (object != kAudioObjectSystemObject) return false;
  // The list is read as a size, then as data into room of that size: only
  // the size read refreshes, so that the data read never meets more devices
  // than the room holds.
  if (address.mSelector == kAudioHardwarePropertyDevices) return size_read;
  // A default device is a single id of fixed size, so refreshing before its data read gives the
  // value as of that read.
  return !size_read && (address.mSelector == kAudioHardwarePropertyDefaultInputDevice ||
                        address.mSelector == kAudioHardwarePropertyDefaultOutputDevice);
}

// `stream` fits in 32-bit byte counts (the sources of devices check it).
AudioStreamBasicDescription stream_format(const StreamDescription& stream, double rate) {
  // Float32 gets the float flag, Int16 and Int24 the signed-integer flag; every format is packed.
  const AudioFormatFlags flags =
      (stream.format == SampleEncoding::Float32 ? kAudioFormatFlagIsFloat
                                                : kAudioFormatFlagIsSignedInteger) |
      kAudioFormatFlagIsPacked;
  AudioStreamBasicDescription format{};
  format.mSampleRate = rate;
  format.mFormatID = kAudioFormatLinearPCM;
  format.mFormatFlags = flags;
  // Int24 stereo, for example, gives 24 / 8 * 2 = 6 bytes per frame.
  format.mBytesPerFrame = static_cast<std::uint32_t>(frame_bytes(stream));
  // One frame per packet, so bytes per packet equal bytes per frame.
  format.mFramesPerPacket = 1;
  format.mBytesPerPacket = format.mBytesPerFrame;
  format.mChannelsPerFrame = stream.channels;
  format.mBitsPerChannel = bits_per_sample(stream.format);
  return format;
}

}  // namespace

// Float32 falls out of the switch to the shared return of 32, which also covers any value outside
// the enumeration.
std::uint32_t bits_per_sample(SampleEncoding encoding) {
  switch (encoding) {
    case SampleEncoding::Int16:
      return 16;
    case SampleEncoding::Int24:
      return 24;
    case SampleEncoding::Float32:
      break;
  }
  return 32;
}

std::uint64_t frame_bytes(const StreamDescription& stream) {
  // Whole bytes per sample times channels, widened to 64 bits before the multiply so it cannot
  // wrap: Int16 with 6 channels gives 2 * 6 = 12.
  return std::uint64_t{bits_per_sample(stream.format) / 8} * stream.channels;
}

AudioModel::AudioModel(std::int32_t enumeration_status) : enumeration_status_(enumeration_status) {}

AudioModel::~AudioModel() { dispose_units(); }

void AudioModel::dispose_units() {
  // Shared pointers keep each unit alive while it is disposed of, and disposal, which may stop
  // I/O, runs with units_mutex_ released, as that lock is never held while waiting.
  std::vector<std::shared_ptr<Unit>> open;
  {
    std::lock_guard lock(units_mutex_);
    for (auto& [handle, unit] : units_) open.push_back(unit);
  }
  for (const auto& unit : open) AudioComponentInstanceDispose(unit->handle);
}

std::size_t AudioModel::unit_count() {
  std::lock_guard lock(units_mutex_);
  return units_.size();
}

// ---- devices ------------------------------------------------------------------------

AudioDeviceID AudioModel::add_device(DeviceDescription description) {
  AudioDeviceID id;
  {
    std::lock_guard lock(mutex_);
    // The id follows from the list length, and devices are never removed, so no id is given twice:
    // the third device added gets 102.
    id = kFirstDeviceId + static_cast<AudioObjectID>(devices_.size());
    const FrameRange frames = description.buffer_frame_size_range;
    // std::clamp requires frames.minimum <= frames.maximum.
    const std::uint32_t buffer = std::clamp(kPreferredBufferFrames, frames.minimum, frames.maximum);
    devices_.push_back(std::make_unique<Device>(std::move(description), id, buffer));
  }
  // Sent after mutex_ is released, as is every notification in this file.
  listeners_.notify(kAudioObjectSystemObject, global(kAudioHardwarePropertyDevices));
  return id;
}

void AudioModel::update_device(AudioDeviceID id, DeviceDescription description) {
  std::lock_guard lock(mutex_);
  // An unknown or lost id is ignored without error.
  if (Device* device = find_device(id); device != nullptr && device->alive) {
    device->description = std::move(description);
  }
}

void AudioModel::set_default_device(Direction direction, std::optional<AudioDeviceID> device) {
  {
    std::lock_guard lock(mutex_);
    auto& choice = direction == Direction::Input ? default_input_ : default_output_;
    // Setting the value it already has, none over none included, returns before notifying, so
    // listeners hear only real changes.
    if (choice == device) return;
    choice = device;
  }
  listeners_.notify(kAudioObjectSystemObject, global(default_selector(direction)));
}

AudioModel::Device* AudioModel::find_device(AudioObjectID object) {
  // Ids below kFirstDeviceId, such as the system object, fail the first test, so the subtraction
  // in the second cannot wrap; ids past the list give null too.
  if (object < kFirstDeviceId || object - kFirstDeviceId >= devices_.size()) return nullptr;
  return devices_[object - kFirstDeviceId].get();
}

// ---- property reads ---------------------------------------------------------

OSStatus AudioModel::read_system(const AudioObjectPropertyAddress& address, PropertyValue& value) {
  if (address.mScope != kAudioObjectPropertyScopeGlobal) return kAudioHardwareUnknownPropertyError;
  switch (address.mSelector) {
    case kAudioHardwarePropertyDevices: {
      // A model made with a non-zero enumeration status fails every device-list read with that
      // status, while the defaults still read.
      if (enumeration_status_ != 0) return enumeration_status_;
      std::vector<AudioDeviceID> ids;
      // Lost devices stay in devices_ but are left out of the list.
      for (const auto& device : devices_) {
        if (device->alive) ids.push_back(device->id);
      }
      value.set_list(ids);
      return kAudioHardwareNoError;
    }
    case kAudioHardwarePropertyDefaultInputDevice:
    case kAudioHardwarePropertyDefaultOutputDevice: {
      const auto& choice = address.mSelector == kAudioHardwarePropertyDefaultInputDevice
                               ? default_input_
                               : default_output_;
      // No default is reported as an unknown property rather than as an id.
      if (!choice) return kAudioHardwareUnknownPropertyError;
      value.set(*choice);
      return kAudioHardwareNoError;
    }
    default:
      return kAudioHardwareUnknownPropertyError;
  }
}

OSStatus AudioModel::read_device(const Device& device, const AudioObjectPropertyAddress& address,
                                 PropertyValue& value) {
  const DeviceDescription& entry = device.description;
  const AudioObjectPropertyScope scope = address.mScope;
  const bool global = scope == kAudioObjectPropertyScopeGlobal;
  // Aliveness is checked first and still answers, with 0, for a lost device; every other property
  // of a lost device fails with a bad-device error.
  if (address.mSelector == kAudioDevicePropertyDeviceIsAlive) {
    if (!global) return kAudioHardwareUnknownPropertyError;
    value.set(std::uint32_t(device.alive ? 1 : 0));
    return kAudioHardwareNoError;
  }
  if (!device.alive) return kAudioHardwareBadDeviceError;
  // Input and output scope select that direction's optional stream; global scope leaves the
  // pointer null, so stream-scoped properties fail there.
  const std::optional<StreamDescription>* stream =
      scope == kAudioObjectPropertyScopeInput    ? &entry.input
      : scope == kAudioObjectPropertyScopeOutput ? &entry.output
                                                 : nullptr;
  switch (address.mSelector) {
    case kAudioDevicePropertyDeviceUID:
      if (!global || entry.unreadable.uid) return kAudioHardwareUnknownPropertyError;
      value.set_string(entry.uid);
      return kAudioHardwareNoError;
    case kAudioObjectPropertyName:
      if (!any_scope(scope) || entry.unreadable.name) return kAudioHardwareUnknownPropertyError;
      value.set_string(entry.display_name());
      return kAudioHardwareNoError;
    case kAudioDevicePropertyStreamConfiguration: {
      if (stream == nullptr) return kAudioHardwareUnknownPropertyError;
      // A direction without a stream still answers, with a list of zero buffers; with a stream,
      // one buffer carrying its channel count and no data.
      const std::uint32_t buffers = stream->has_value() ? 1 : 0;
      // Sized by audio_buffer_list_size for that buffer count and zero-filled, then viewed as an
      // AudioBufferList.
      std::vector<unsigned char> bytes(audio_buffer_list_size(buffers), 0);
      auto* list = reinterpret_cast<AudioBufferList*>(bytes.data());
      list->mNumberBuffers = buffers;
      if (buffers == 1) list->mBuffers[0] = AudioBuffer{(*stream)->channels, 0, nullptr};
      value.bytes = std::move(bytes);
      return kAudioHardwareNoError;
    }
    case kAudioDevicePropertyStreamFormat:
      if (stream == nullptr || !stream->has_value() || entry.unreadable.format) {
        return kAudioHardwareUnknownPropertyError;
      }
      // The format's rate is the description's format_rate when set, else the current nominal
      // rate, so a device can report a format rate that differs from its nominal one.
      value.set(stream_format(**stream, entry.format_rate.value_or(device.nominal_rate)));
      return kAudioHardwareNoError;
    case kAudioDevicePropertyAvailableNominalSampleRates: {
      if (!any_scope(scope) || entry.unreadable.rates) return kAudioHardwareUnknownPropertyError;
      std::vector<AudioValueRange> ranges;
      for (const RateRange& r : entry.available_rates) ranges.push_back({r.minimum, r.maximum});
      value.set_list(ranges);
      return kAudioHardwareNoError;
    }
    case kAudioDevicePropertyNominalSampleRate:
      if (!global) return kAudioHardwareUnknownPropertyError;
      value.set(device.nominal_rate);
      return kAudioHardwareNoError;
    case kAudioDevicePropertyBufferFrameSizeRange:
      if (!global || entry.unreadable.buffer_frame_size_range) {
        return kAudioHardwareUnknownPropertyError;
      }
      // AudioValueRange holds doubles, so the integer frame bounds are converted.
      value.set(AudioValueRange{double(entry.buffer_frame_size_range.minimum),
                                double(entry.buffer_frame_size_range.maximum)});
      return kAudioHardwareNoError;
    case kAudioDevicePropertyBufferFrameSize:
      if (!global) return kAudioHardwareUnknownPropertyError;
      value.set(device.buffer_frames.load());
      return kAudioHardwareNoError;
    default:
      return kAudioHardwareUnknownPropertyError;
  }
}

OSStatus AudioModel::read_locked(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                 PropertyValue& value) {
  // Only the main element is served; any other element fails before the object is looked up.
  if (address.mElement != kAudioObjectPropertyElementMain)
    return kAudioHardwareUnknownPropertyError;
  if (object == kAudioObjectSystemObject) return read_system(address, value);
  const Device* device = find_device(object);
  // Unknown objects give a bad-object error; lost devices are still found and answer as
  // read_device decides.
  if (device == nullptr) return kAudioHardwareBadObjectError;
  return read_device(*device, address, value);
}

OSStatus AudioModel::read(AudioObjectID object, const AudioObjectPropertyAddress& address,
                          PropertyValue& value) {
  std::lock_guard lock(mutex_);
  return read_locked(object, address, value);
}

OSStatus AudioModel::AudioObjectGetPropertyDataSize(AudioObjectID object,
                                                    const AudioObjectPropertyAddress* address,
                                                    std::uint32_t, const void*,
                                                    std::uint32_t* out_size) {
  if (address == nullptr || out_size == nullptr) return kAudio_ParamError;
  // Refreshing here, before read locks, keeps refresh_devices outside mutex_.
  if (reads_current_devices(object, *address, true)) refresh_devices();
  PropertyValue value;
  if (OSStatus status = read(object, *address, value); status != 0) return status;
  *out_size = value.size();
  return kAudioHardwareNoError;
}

OSStatus AudioModel::AudioObjectGetPropertyData(AudioObjectID object,
                                                const AudioObjectPropertyAddress* address,
                                                std::uint32_t, const void*, std::uint32_t* io_size,
                                                void* out_data) {
  if (address == nullptr) return kAudio_ParamError;
  if (reads_current_devices(object, *address, false)) refresh_devices();
  PropertyValue value;
  if (OSStatus status = read(object, *address, value); status != 0) return status;
  return deliver_property(value, io_size, out_data);
}

// ---- property writes ----------------------------------------------------------

OSStatus AudioModel::write_device(Device& device, const AudioObjectPropertyAddress& address,
                                  std::uint32_t data_size, const void* data, bool& changed) {
  // Lost devices reject writes before scope or selector is looked at.
  if (!device.alive) return kAudioHardwareBadDeviceError;
  if (address.mScope != kAudioObjectPropertyScopeGlobal) return kAudioHardwareUnknownPropertyError;
  switch (address.mSelector) {
    case kAudioDevicePropertyNominalSampleRate: {
      // The size must be exactly that of a double; memcpy copies the bytes so `data` need not be
      // aligned.
      if (data_size != sizeof(double)) return kAudioHardwareBadPropertySizeError;
      double rate;
      std::memcpy(&rate, data, sizeof rate);
      const auto& ranges = device.description.available_rates;
      // A rate is available when any range contains it, endpoints included: with ranges
      // 44100..44100 and 48000..96000, 88200 passes and 32000 gives an illegal-operation error.
      const bool available = std::any_of(ranges.begin(), ranges.end(), [&](const RateRange& r) {
        return r.minimum <= rate && rate <= r.maximum;
      });
      if (!available) return kAudioHardwareIllegalOperationError;
      // A device that never confirms accepts the request and stays where it was.
      if (device.description.confirms_rate_change && rate != device.nominal_rate) {
        device.nominal_rate = rate;
        changed = true;
      }
      return kAudioHardwareNoError;
    }
    case kAudioDevicePropertyBufferFrameSize: {
      if (data_size != sizeof(std::uint32_t)) return kAudioHardwareBadPropertySizeError;
      std::uint32_t frames;
      std::memcpy(&frames, data, sizeof frames);
      const FrameRange range = device.description.buffer_frame_size_range;
      // Inclusive bounds, the same range add_device clamps into.
      if (frames < range.minimum || frames > range.maximum) {
        return kAudioHardwareIllegalOperationError;
      }
      // exchange stores the new size and returns the old one, so `changed` is set only when they
      // differ: writing 512 over 512 notifies nobody.
      changed = frames != device.buffer_frames.exchange(frames);
      return kAudioHardwareNoError;
    }
    // Known read-only properties give illegal-operation and unknown ones unknown-property, so a
    // caller can tell them apart.
    case kAudioDevicePropertyDeviceUID:
    case kAudioObjectPropertyName:
    case kAudioDevicePropertyStreamConfiguration:
    case kAudioDevicePropertyStreamFormat:
    case kAudioDevicePropertyAvailableNominalSampleRates:
    case kAudioDevicePropertyBufferFrameSizeRange:
    case kAudioDevicePropertyDeviceIsAlive:
      return kAudioHardwareIllegalOperationError;
    default:
      return kAudioHardwareUnknownPropertyError;
  }
}

OSStatus AudioModel::AudioObjectSetPropertyData(AudioObjectID object,
                                                const AudioObjectPropertyAddress* address,
                                                std::uint32_t, const void*, std::uint32_t data_size,
                                                const void* data) {
  // Null data is refused even when data_size is zero.
  if (address == nullptr || data == nullptr) return kAudio_ParamError;
  if (address->mElement != kAudioObjectPropertyElementMain) {
    return kAudioHardwareUnknownPropertyError;
  }
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    // No system-object property is writable.
    if (object == kAudioObjectSystemObject) return kAudioHardwareIllegalOperationError;
    Device* device = find_device(object);
    if (device == nullptr) return kAudioHardwareBadObjectError;
    if (OSStatus status = write_device(*device, *address, data_size, data, changed); status != 0) {
      return status;
    }
  }
  // Only a changed value is announced, after mutex_ is released, at the caller's address, which
  // write_device has already required to be global scope and main element.
  if (changed) listeners_.notify(object, *address);
  return kAudioHardwareNoError;
}

// ---- listeners ------------------------------------------------------------------

OSStatus AudioModel::AudioObjectAddPropertyListener(AudioObjectID object,
                                                    const AudioObjectPropertyAddress* address,
                                                    AudioObjectPropertyListenerProc listener,
                                                    void* client_data) {
  if (address == nullptr || listener == nullptr) return kAudio_ParamError;
  {
    std::lock_guard lock(mutex_);
    // Existence is checked under mutex_, but the listener is added after the lock is released; a
    // lost device still accepts listeners, as find_device does not look at aliveness.
    if (object != kAudioObjectSystemObject && find_device(object) == nullptr) {
      return kAudioHardwareBadObjectError;
    }
  }
  listeners_.add(object, *address, listener, client_data);
  return kAudioHardwareNoError;
}

OSStatus AudioModel::AudioObjectRemovePropertyListener(AudioObjectID object,
                                                       const AudioObjectPropertyAddress* address,
                                                       AudioObjectPropertyListenerProc listener,
                                                       void* client_data) {
  if (address == nullptr || listener == nullptr) return kAudio_ParamError;
  // A false from the registry's remove becomes an illegal-operation error.
  return listeners_.remove(object, *address, listener, client_data)
             ? kAudioHardwareNoError
             : kAudioHardwareIllegalOperationError;
}

// ---- strings ------------------------------------------------------------

CFIndex AudioModel::CFStringGetLength(CFStringRef string) {
  // A null string has length 0.
  return string == nullptr ? 0 : static_cast<CFIndex>(string->units.size());
}

void AudioModel::CFStringGetCharacters(CFStringRef string, CFRange range, UniChar* buffer) {
  // Null pointers, a negative start or an empty range copy nothing.
  if (string == nullptr || buffer == nullptr || range.location < 0 || range.length <= 0) return;
  const std::u16string& units = string->units;
  // Start and count are clamped to the string: with 5 units, location 3 and length 10 copy units 3
  // and 4 only, and a start past the end copies nothing.
  const std::size_t start = std::min<std::size_t>(range.location, units.size());
  const std::size_t count = std::min<std::size_t>(range.length, units.size() - start);
  std::copy_n(units.data() + start, count, buffer);
}

// Deletes whatever it is given as an OpaqueCFString, so only such objects may be passed.
void AudioModel::CFRelease(CFTypeRef object) { delete static_cast<const OpaqueCFString*>(object); }

// ---- device loss ------------------------------------------------------------------

void AudioModel::lose_device(AudioDeviceID id) {
  bool input_default_moved = false, output_default_moved = false;
  {
    std::lock_guard lock(mutex_);
    Device* lost = find_device(id);
    // An unknown id or an already lost device returns before anything changes, so a second loss of
    // the same device notifies nobody.
    if (lost == nullptr || !lost->alive) return;
    lost->alive = false;
    // A default naming the lost device moves to the first live device, in adding order, with a
    // stream in that direction, or to none; the result is true whenever the default named it. With
    // devices 100 (output only), 101 (input and output) and 102 (input only) and default input
    // 101, losing 101 moves the input default to 102.
    const auto move_default = [&](std::optional<AudioDeviceID>& choice, bool input) {
      if (choice != id) return false;
      choice.reset();
      for (const auto& d : devices_) {
        const auto& stream = input ? d->description.input : d->description.output;
        if (d->alive && stream.has_value()) {
          choice = d->id;
          break;
        }
      }
      return true;
    };
    input_default_moved = move_default(default_input_, true);
    output_default_moved = move_default(default_output_, false);
  }
  {
    // Units are told to stop after mutex_ is released, so this function never holds both locks at
    // once; request_stop is not waited on.
    std::lock_guard lock(units_mutex_);
    for (auto& [handle, unit] : units_) {
      if (unit->device == id) unit->request_stop();
    }
  }
  // Sent after both locks are released: aliveness first, then the device list, then any moved
  // defaults.
  listeners_.notify(id, global(kAudioDevicePropertyDeviceIsAlive));
  listeners_.notify(kAudioObjectSystemObject, global(kAudioHardwarePropertyDevices));
  if (input_default_moved) {
    listeners_.notify(kAudioObjectSystemObject, global(kAudioHardwarePropertyDefaultInputDevice));
  }
  if (output_default_moved) {
    listeners_.notify(kAudioObjectSystemObject, global(kAudioHardwarePropertyDefaultOutputDevice));
  }
}

}  // namespace orvane
