#include "platform/virtual/virtual_audio_system.h"

#include <algorithm>
#include <cstdlib>
#include <expected>
#include <string>

#include "platform/virtual/scenario_json.h"
#include "platform/virtual/virtual_unit.h"
#include "stderr_line.h"

namespace orvane {

namespace {

constexpr std::uint32_t kPreferredBufferFrames = 512;

std::optional<std::size_t> choose_default(const Scenario& scenario, const DefaultChoice& choice,
                                          bool input) {
  if (std::holds_alternative<NoDefault>(choice)) return std::nullopt;
  for (std::size_t i = 0; i < scenario.devices.size(); ++i) {
    const ScenarioDevice& device = scenario.devices[i];
    if (const auto* uid = std::get_if<std::u16string>(&choice)) {
      if (device.uid == *uid) return i;
    } else if (input ? device.input.has_value() : device.output.has_value()) {
      return i;
    }
  }
  return std::nullopt;
}

bool is_direction_scope(AudioObjectPropertyScope scope) {
  return scope == kAudioObjectPropertyScopeInput || scope == kAudioObjectPropertyScopeOutput;
}

bool any_scope(AudioObjectPropertyScope scope) {
  return scope == kAudioObjectPropertyScopeGlobal || is_direction_scope(scope);
}

// `stream` has passed stream_fault, so its frame size fits in 32 bits.
AudioStreamBasicDescription stream_format(const ScenarioStream& stream, double rate) {
  const AudioFormatFlags flags =
      (stream.format == SampleEncoding::Float32 ? kAudioFormatFlagIsFloat
                                                : kAudioFormatFlagIsSignedInteger) |
      kAudioFormatFlagIsPacked;
  AudioStreamBasicDescription format{};
  format.mSampleRate = rate;
  format.mFormatID = kAudioFormatLinearPCM;
  format.mFormatFlags = flags;
  format.mBytesPerFrame = static_cast<std::uint32_t>(frame_bytes(stream));
  format.mFramesPerPacket = 1;
  format.mBytesPerPacket = format.mBytesPerFrame;
  format.mChannelsPerFrame = stream.channels;
  format.mBitsPerChannel = bits_per_sample(stream.format);
  return format;
}

// A scenario that cannot be run is refused like a malformed scenario file:
// one line on standard error and no devices.
void refuse(const std::string& fault) {
  write_stderr_line("orvane: invalid virtual audio scenario, no audio devices: ", fault);
}

Scenario runnable(Scenario scenario) {
  const auto fault = scenario_fault(scenario);
  if (!fault) return scenario;
  refuse(*fault);
  return Scenario{};
}

// The decoded WAV of each device's source (null for the other sources), read
// once, before any stream runs.
std::expected<std::vector<std::shared_ptr<const WavAudio>>, std::string> decode_sources(
    const Scenario& scenario) {
  std::vector<std::shared_ptr<const WavAudio>> decoded(scenario.devices.size());
  for (std::size_t i = 0; i < scenario.devices.size(); ++i) {
    const auto* wav = std::get_if<WavSource>(&scenario.devices[i].source);
    if (wav == nullptr) continue;
    auto audio = read_wav(wav->path);
    if (!audio)
      return std::unexpected("devices[" + std::to_string(i) + "].source.wav: " + audio.error());
    decoded[i] = std::make_shared<const WavAudio>(std::move(*audio));
  }
  return decoded;
}

}  // namespace

VirtualAudioSystem::VirtualAudioSystem(Scenario given, IoClock clock)
    : clock_(clock), speed_(given.speed > 0 ? given.speed : 1) {
  Scenario scenario = runnable(std::move(given));
  auto sources = decode_sources(scenario);
  if (!sources) {
    refuse(sources.error());
    scenario = Scenario{};
    sources.emplace();
  }
  default_input_ = choose_default(scenario, scenario.default_input, true);
  default_output_ = choose_default(scenario, scenario.default_output, false);
  enumeration_status_ = scenario.enumeration_status;
  devices_.reserve(scenario.devices.size());
  for (std::size_t i = 0; i < scenario.devices.size(); ++i) {
    ScenarioDevice& entry = scenario.devices[i];
    const FrameRange frames = entry.buffer_frame_size_range;
    const std::uint32_t buffer = std::clamp(kPreferredBufferFrames, frames.minimum, frames.maximum);
    const double rate = entry.nominal_rate;
    devices_.push_back(Device{std::move(entry), device_id(i), rate, (*sources)[i],
                              std::make_unique<DeviceClock>(buffer)});
  }
}

VirtualAudioSystem::~VirtualAudioSystem() {
  std::vector<std::shared_ptr<Unit>> open;
  {
    std::lock_guard lock(units_mutex_);
    for (auto& [handle, unit] : units_) open.push_back(unit);
  }
  for (const auto& unit : open) AudioComponentInstanceDispose(unit->handle);
}

std::size_t VirtualAudioSystem::unit_count() {
  std::lock_guard lock(units_mutex_);
  return units_.size();
}

std::shared_ptr<VirtualAudioSystem> VirtualAudioSystem::from_environment() {
  const char* value = std::getenv("ORVANE_VIRTUAL_AUDIO");
  if (value == nullptr || *value == '\0') {
    return std::make_shared<VirtualAudioSystem>(Scenario::default_pair());
  }
  auto scenario = load_scenario(value);
  if (!scenario) {
    write_stderr_line("orvane: invalid ORVANE_VIRTUAL_AUDIO scenario, no audio devices: ",
                      scenario.error());
    return std::make_shared<VirtualAudioSystem>(Scenario{});
  }
  return std::make_shared<VirtualAudioSystem>(std::move(*scenario));
}

VirtualAudioSystem::Device* VirtualAudioSystem::find_device(AudioObjectID object) {
  if (object < kFirstDeviceId || object - kFirstDeviceId >= devices_.size()) return nullptr;
  return &devices_[object - kFirstDeviceId];
}

// ---- property reads ---------------------------------------------------------

OSStatus VirtualAudioSystem::read_system(const AudioObjectPropertyAddress& address,
                                         PropertyValue& value) {
  if (address.mScope != kAudioObjectPropertyScopeGlobal) return kAudioHardwareUnknownPropertyError;
  switch (address.mSelector) {
    case kAudioHardwarePropertyDevices: {
      if (enumeration_status_ != 0) return enumeration_status_;
      std::vector<AudioDeviceID> ids;
      for (const Device& device : devices_) {
        if (device.alive) ids.push_back(device.id);
      }
      value.set_list(ids);
      return kAudioHardwareNoError;
    }
    case kAudioHardwarePropertyDefaultInputDevice:
    case kAudioHardwarePropertyDefaultOutputDevice: {
      const auto& choice = address.mSelector == kAudioHardwarePropertyDefaultInputDevice
                               ? default_input_
                               : default_output_;
      if (!choice) return kAudioHardwareUnknownPropertyError;
      value.set(devices_[*choice].id);
      return kAudioHardwareNoError;
    }
    default:
      return kAudioHardwareUnknownPropertyError;
  }
}

OSStatus VirtualAudioSystem::read_device(const Device& device,
                                         const AudioObjectPropertyAddress& address,
                                         PropertyValue& value) {
  const ScenarioDevice& entry = device.entry;
  const AudioObjectPropertyScope scope = address.mScope;
  const bool global = scope == kAudioObjectPropertyScopeGlobal;
  if (address.mSelector == kAudioDevicePropertyDeviceIsAlive) {
    if (!global) return kAudioHardwareUnknownPropertyError;
    value.set(std::uint32_t(device.alive ? 1 : 0));
    return kAudioHardwareNoError;
  }
  if (!device.alive) return kAudioHardwareBadDeviceError;
  const std::optional<ScenarioStream>* stream =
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
      const std::uint32_t buffers = stream->has_value() ? 1 : 0;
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
      value.set(stream_format(**stream, device.nominal_rate));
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
      value.set(AudioValueRange{double(entry.buffer_frame_size_range.minimum),
                                double(entry.buffer_frame_size_range.maximum)});
      return kAudioHardwareNoError;
    case kAudioDevicePropertyBufferFrameSize:
      if (!global) return kAudioHardwareUnknownPropertyError;
      value.set(device.clock->buffer_frames.load());
      return kAudioHardwareNoError;
    default:
      return kAudioHardwareUnknownPropertyError;
  }
}

OSStatus VirtualAudioSystem::read_locked(AudioObjectID object,
                                         const AudioObjectPropertyAddress& address,
                                         PropertyValue& value) {
  if (address.mElement != kAudioObjectPropertyElementMain)
    return kAudioHardwareUnknownPropertyError;
  if (object == kAudioObjectSystemObject) return read_system(address, value);
  const Device* device = find_device(object);
  if (device == nullptr) return kAudioHardwareBadObjectError;
  return read_device(*device, address, value);
}

OSStatus VirtualAudioSystem::read(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                  PropertyValue& value) {
  std::lock_guard lock(mutex_);
  return read_locked(object, address, value);
}

OSStatus VirtualAudioSystem::AudioObjectGetPropertyDataSize(
    AudioObjectID object, const AudioObjectPropertyAddress* address, std::uint32_t, const void*,
    std::uint32_t* out_size) {
  if (address == nullptr || out_size == nullptr) return kAudio_ParamError;
  PropertyValue value;
  if (OSStatus status = read(object, *address, value); status != 0) return status;
  *out_size = value.size();
  return kAudioHardwareNoError;
}

OSStatus VirtualAudioSystem::AudioObjectGetPropertyData(AudioObjectID object,
                                                        const AudioObjectPropertyAddress* address,
                                                        std::uint32_t, const void*,
                                                        std::uint32_t* io_size, void* out_data) {
  if (address == nullptr) return kAudio_ParamError;
  PropertyValue value;
  if (OSStatus status = read(object, *address, value); status != 0) return status;
  return deliver_property(value, io_size, out_data);
}

// ---- property writes ----------------------------------------------------------

OSStatus VirtualAudioSystem::write_device(Device& device, const AudioObjectPropertyAddress& address,
                                          std::uint32_t data_size, const void* data,
                                          bool& changed) {
  if (!device.alive) return kAudioHardwareBadDeviceError;
  if (address.mScope != kAudioObjectPropertyScopeGlobal) return kAudioHardwareUnknownPropertyError;
  switch (address.mSelector) {
    case kAudioDevicePropertyNominalSampleRate: {
      if (data_size != sizeof(double)) return kAudioHardwareBadPropertySizeError;
      double rate;
      std::memcpy(&rate, data, sizeof rate);
      const auto& ranges = device.entry.available_rates;
      const bool available = std::any_of(ranges.begin(), ranges.end(), [&](const RateRange& r) {
        return r.minimum <= rate && rate <= r.maximum;
      });
      if (!available) return kAudioHardwareIllegalOperationError;
      // A device that never confirms accepts the request and stays where it was.
      if (device.entry.confirms_rate_change && rate != device.nominal_rate) {
        device.nominal_rate = rate;
        changed = true;
      }
      return kAudioHardwareNoError;
    }
    case kAudioDevicePropertyBufferFrameSize: {
      if (data_size != sizeof(std::uint32_t)) return kAudioHardwareBadPropertySizeError;
      std::uint32_t frames;
      std::memcpy(&frames, data, sizeof frames);
      const FrameRange range = device.entry.buffer_frame_size_range;
      if (frames < range.minimum || frames > range.maximum) {
        return kAudioHardwareIllegalOperationError;
      }
      changed = frames != device.clock->buffer_frames.exchange(frames);
      return kAudioHardwareNoError;
    }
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

OSStatus VirtualAudioSystem::AudioObjectSetPropertyData(AudioObjectID object,
                                                        const AudioObjectPropertyAddress* address,
                                                        std::uint32_t, const void*,
                                                        std::uint32_t data_size, const void* data) {
  if (address == nullptr || data == nullptr) return kAudio_ParamError;
  if (address->mElement != kAudioObjectPropertyElementMain) {
    return kAudioHardwareUnknownPropertyError;
  }
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    if (object == kAudioObjectSystemObject) return kAudioHardwareIllegalOperationError;
    Device* device = find_device(object);
    if (device == nullptr) return kAudioHardwareBadObjectError;
    if (OSStatus status = write_device(*device, *address, data_size, data, changed); status != 0) {
      return status;
    }
  }
  if (changed) listeners_.notify(object, *address);
  return kAudioHardwareNoError;
}

// ---- listeners ------------------------------------------------------------------

OSStatus VirtualAudioSystem::AudioObjectAddPropertyListener(
    AudioObjectID object, const AudioObjectPropertyAddress* address,
    AudioObjectPropertyListenerProc listener, void* client_data) {
  if (address == nullptr || listener == nullptr) return kAudio_ParamError;
  {
    std::lock_guard lock(mutex_);
    if (object != kAudioObjectSystemObject && find_device(object) == nullptr) {
      return kAudioHardwareBadObjectError;
    }
  }
  listeners_.add(object, *address, listener, client_data);
  return kAudioHardwareNoError;
}

OSStatus VirtualAudioSystem::AudioObjectRemovePropertyListener(
    AudioObjectID object, const AudioObjectPropertyAddress* address,
    AudioObjectPropertyListenerProc listener, void* client_data) {
  if (address == nullptr || listener == nullptr) return kAudio_ParamError;
  return listeners_.remove(object, *address, listener, client_data)
             ? kAudioHardwareNoError
             : kAudioHardwareIllegalOperationError;
}

// ---- strings ------------------------------------------------------------

CFIndex VirtualAudioSystem::CFStringGetLength(CFStringRef string) {
  return string == nullptr ? 0 : static_cast<CFIndex>(string->units.size());
}

void VirtualAudioSystem::CFStringGetCharacters(CFStringRef string, CFRange range, UniChar* buffer) {
  if (string == nullptr || buffer == nullptr || range.location < 0 || range.length <= 0) return;
  const std::u16string& units = string->units;
  const std::size_t start = std::min<std::size_t>(range.location, units.size());
  const std::size_t count = std::min<std::size_t>(range.length, units.size() - start);
  std::copy_n(units.data() + start, count, buffer);
}

void VirtualAudioSystem::CFRelease(CFTypeRef object) {
  delete static_cast<const OpaqueCFString*>(object);
}

// ---- device loss ------------------------------------------------------------------

void VirtualAudioSystem::lose_device(std::size_t index) {
  AudioDeviceID id;
  bool input_default_moved = false, output_default_moved = false;
  {
    std::lock_guard lock(mutex_);
    Device& lost = devices_[index];
    if (!lost.alive) return;
    lost.alive = false;
    id = lost.id;
    const auto move_default = [&](std::optional<std::size_t>& choice, bool input) {
      if (choice != index) return false;
      choice.reset();
      for (std::size_t i = 0; i < devices_.size(); ++i) {
        const Device& d = devices_[i];
        if (d.alive && (input ? d.entry.input.has_value() : d.entry.output.has_value())) {
          choice = i;
          break;
        }
      }
      return true;
    };
    input_default_moved = move_default(default_input_, true);
    output_default_moved = move_default(default_output_, false);
  }
  {
    std::lock_guard lock(units_mutex_);
    for (auto& [handle, unit] : units_) {
      if (unit->device != id) continue;
      unit->request_stop();
    }
  }
  const auto global = [](AudioObjectPropertySelector selector) {
    return AudioObjectPropertyAddress{selector, kAudioObjectPropertyScopeGlobal,
                                      kAudioObjectPropertyElementMain};
  };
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
