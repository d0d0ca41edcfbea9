// The audio component and unit half of the audio model.
#include <cstring>

#include "platform/model/model_unit.h"

namespace orvane {

namespace {

// The one component the model offers: the HAL output unit.
char hal_output_token;

// The address of a private byte serves as the component's identity. The code here only compares
// it.
AudioComponent hal_output_component() {
  return reinterpret_cast<AudioComponent>(&hal_output_token);
}

bool is_hal_output(const AudioComponentDescription& d) {
  const auto matches = [&](std::uint32_t wanted, std::uint32_t actual) {
    return wanted == 0 || wanted == actual;  // 0 is a wildcard
  };
  // All three fields must match or be zero. A description with type and subtype left at 0 but the
  // Apple manufacturer still finds the unit.
  return matches(d.componentType, kAudioUnitType_Output) &&
         matches(d.componentSubType, kAudioUnitSubType_HALOutput) &&
         matches(d.componentManufacturer, kAudioUnitManufacturer_Apple);
}

template <typename T>
bool read_value(const void* data, std::uint32_t size, T& out) {
  // The size must equal sizeof(T) exactly. Both shorter and longer data are rejected.
  if (data == nullptr || size != sizeof(T)) return false;
  std::memcpy(&out, data, sizeof(T));
  return true;
}

// Index of the client-side format slot: input scope of the output element, or
// output scope of the input element.
std::optional<int> client_side(AudioUnitScope scope, AudioUnitElement element) {
  // For example, the input scope of element 0 (played audio) maps to slot 0, and the output scope
  // of element 1 (captured audio) maps to slot 1.
  if (scope == kAudioUnitScope_Input && element == kHalOutputElement) return 0;
  if (scope == kAudioUnitScope_Output && element == kHalInputElement) return 1;
  return std::nullopt;
}

}  // namespace

AudioComponent AudioModel::AudioComponentFindNext(AudioComponent after,
                                                  const AudioComponentDescription* description) {
  // There is only one component, so a search that continues after any component ends. A null
  // description finds nothing.
  if (after != nullptr || description == nullptr || !is_hal_output(*description)) return nullptr;
  return hal_output_component();
}

OSStatus AudioModel::AudioComponentInstanceNew(AudioComponent component,
                                               AudioComponentInstance* out_instance) {
  if (component != hal_output_component() || out_instance == nullptr) return kAudio_ParamError;
  std::lock_guard lock(units_mutex_);
  // A number never handed out before, so a disposed unit's handle stays unknown
  // even when the next unit lands at the same address.
  const AudioUnit handle = reinterpret_cast<AudioUnit>(next_unit_handle_++);
  // Held by shared_ptr so that a caller holding it from share_unit keeps the unit alive after
  // dispose removes it from the table.
  units_.emplace(handle, std::make_shared<Unit>(handle));
  *out_instance = handle;
  return kAudioHardwareNoError;
}

OSStatus AudioModel::AudioComponentInstanceDispose(AudioComponentInstance instance) {
  std::shared_ptr<Unit> unit;
  {
    std::lock_guard lock(units_mutex_);
    auto it = units_.find(instance);
    if (it == units_.end()) return kAudio_ParamError;
    unit = std::move(it->second);
    units_.erase(it);
  }
  // Out of the table first, so that nothing finds it while its I/O ends.
  std::lock_guard control(unit->control);
  // Taken under `control`, so any initialize, start or stop already in progress on this unit
  // finishes first. release_io then stops the I/O and drops the attachment.
  release_io(*unit);
  return kAudioHardwareNoError;
}

// Takes no lock. The callers here already hold units_mutex_.
AudioModel::Unit* AudioModel::find_unit(AudioUnit unit) {
  auto it = units_.find(unit);
  return it == units_.end() ? nullptr : it->second.get();
}

// Returns shared ownership, so the unit survives a dispose on another thread while the caller uses
// it.
std::shared_ptr<AudioModel::Unit> AudioModel::share_unit(AudioUnit unit) {
  std::lock_guard lock(units_mutex_);
  auto it = units_.find(unit);
  return it == units_.end() ? nullptr : it->second;
}

// Called with units_mutex_ held. Device-backed properties also take mutex_, always in that order.
OSStatus AudioModel::read_unit(const Unit& unit, AudioUnitPropertyID property, AudioUnitScope scope,
                               AudioUnitElement element, PropertyValue& value) {
  switch (property) {
    case kAudioOutputUnitProperty_EnableIO:
      // EnableIO exists only at two addresses: the input scope of element 1 and the output scope
      // of element 0.
      if (scope == kAudioUnitScope_Input && element == kHalInputElement) {
        value.set(std::uint32_t(unit.input_enabled));
      } else if (scope == kAudioUnitScope_Output && element == kHalOutputElement) {
        value.set(std::uint32_t(unit.output_enabled));
      } else {
        return kAudioUnitErr_InvalidElement;
      }
      return kAudioHardwareNoError;
    case kAudioOutputUnitProperty_CurrentDevice:
      if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
      value.set(unit.device);
      return kAudioHardwareNoError;
    case kAudioDevicePropertyBufferFrameSizeRange:
    case kAudioDevicePropertyBufferFrameSize: {
      if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
      if (unit.device == kAudioObjectUnknown) return kAudioUnitErr_NoConnection;
      std::lock_guard lock(mutex_);
      // Both buffer size properties are read from the device's global scope.
      return read_locked(unit.device, {property, kAudioObjectPropertyScopeGlobal, 0}, value);
    }
    case kAudioUnitProperty_StreamFormat: {
      if (element != kHalInputElement && element != kHalOutputElement) {
        return kAudioUnitErr_InvalidElement;
      }
      // A client format that was set explicitly takes precedence over the device's format.
      if (auto slot = client_side(scope, element); slot && unit.client_format[*slot]) {
        value.set(*unit.client_format[*slot]);
        return kAudioHardwareNoError;
      }
      if (unit.device == kAudioObjectUnknown) return kAudioUnitErr_NoConnection;
      // Unset client formats and the hardware side both show the device's format.
      const AudioObjectPropertyScope device_scope = element == kHalInputElement
                                                        ? kAudioObjectPropertyScopeInput
                                                        : kAudioObjectPropertyScopeOutput;
      std::lock_guard lock(mutex_);
      return read_locked(unit.device, {kAudioDevicePropertyStreamFormat, device_scope, 0}, value);
    }
    case kAudioOutputUnitProperty_SetInputCallback:
      // Returns the stored struct, which stays zeroed until a callback is set.
      value.set(unit.input_callback);
      return kAudioHardwareNoError;
    case kAudioUnitProperty_SetRenderCallback:
      value.set(unit.render_callback);
      return kAudioHardwareNoError;
    default:
      return kAudioUnitErr_InvalidProperty;
  }
}

OSStatus AudioModel::AudioUnitGetProperty(AudioUnit handle, AudioUnitPropertyID property,
                                          AudioUnitScope scope, AudioUnitElement element,
                                          void* out_data, std::uint32_t* io_size) {
  PropertyValue value;
  {
    std::lock_guard lock(units_mutex_);
    const Unit* unit = find_unit(handle);
    if (unit == nullptr) return kAudio_ParamError;
    if (OSStatus status = read_unit(*unit, property, scope, element, value); status != 0) {
      return status;
    }
  }
  // The value was copied while locked, so it is handed to the caller after the lock is released.
  return deliver_property(value, io_size, out_data);
}

OSStatus AudioModel::AudioUnitSetProperty(AudioUnit handle, AudioUnitPropertyID property,
                                          AudioUnitScope scope, AudioUnitElement element,
                                          const void* data, std::uint32_t data_size) {
  // write_device sets this flag. The notification goes out after units_mutex_ is released.
  bool frames_changed = false;
  AudioDeviceID device = kAudioObjectUnknown;
  {
    std::lock_guard lock(units_mutex_);
    Unit* unit = find_unit(handle);
    if (unit == nullptr) return kAudio_ParamError;
    switch (property) {
      case kAudioOutputUnitProperty_EnableIO: {
        std::uint32_t on;
        if (!read_value(data, data_size, on)) return kAudioUnitErr_InvalidPropertyValue;
        // EnableIO cannot change while initialized. The unit must be uninitialized first.
        if (unit->initialized) return kAudioUnitErr_Initialized;
        if (scope == kAudioUnitScope_Input && element == kHalInputElement) {
          unit->input_enabled = on != 0;
        } else if (scope == kAudioUnitScope_Output && element == kHalOutputElement) {
          unit->output_enabled = on != 0;
        } else {
          return kAudioUnitErr_InvalidElement;
        }
        return kAudioHardwareNoError;
      }
      case kAudioOutputUnitProperty_CurrentDevice: {
        AudioDeviceID id;
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        if (!read_value(data, data_size, id)) return kAudioUnitErr_InvalidPropertyValue;
        if (unit->initialized) return kAudioUnitErr_Initialized;
        std::lock_guard devices(mutex_);
        const Device* target = find_device(id);
        // The new device must exist and still be alive.
        if (target == nullptr || !target->alive) return kAudioUnitErr_InvalidPropertyValue;
        unit->device = id;
        return kAudioHardwareNoError;
      }
      case kAudioUnitProperty_StreamFormat: {
        AudioStreamBasicDescription format;
        if (!read_value(data, data_size, format)) return kAudioUnitErr_InvalidPropertyValue;
        const auto slot = client_side(scope, element);
        // Only the two client-side slots are writable. Hardware-side scopes are refused.
        if (!slot) return kAudioUnitErr_PropertyNotWritable;
        // Only the format ID is checked here. The other fields are stored as given and checked at
        // start, which requires interleaved float32.
        if (format.mFormatID != kAudioFormatLinearPCM) return kAudioUnitErr_FormatNotSupported;
        unit->client_format[*slot] = format;
        return kAudioHardwareNoError;
      }
      case kAudioDevicePropertyBufferFrameSize: {
        if (scope != kAudioUnitScope_Global) return kAudioUnitErr_InvalidScope;
        if (unit->device == kAudioObjectUnknown) return kAudioUnitErr_NoConnection;
        std::lock_guard devices(mutex_);
        device = unit->device;
        if (OSStatus status =
                write_device(*find_device(device), {property, kAudioObjectPropertyScopeGlobal, 0},
                             data_size, data, frames_changed);
            status != 0) {
          return status;
        }
        // Breaks rather than returns, so a change in buffer size reaches the notification below.
        break;
      }
      case kAudioOutputUnitProperty_SetInputCallback:
      case kAudioUnitProperty_SetRenderCallback: {
        AURenderCallbackStruct callback;
        if (!read_value(data, data_size, callback)) return kAudioUnitErr_InvalidPropertyValue;
        (property == kAudioOutputUnitProperty_SetInputCallback ? unit->input_callback
                                                               : unit->render_callback) = callback;
        return kAudioHardwareNoError;
      }
      default:
        return kAudioUnitErr_InvalidProperty;
    }
  }
  // Queued only. Listeners run later on the registry's own thread, never on this one.
  if (frames_changed) {
    listeners_.notify(device, {kAudioDevicePropertyBufferFrameSize, kAudioObjectPropertyScopeGlobal,
                               kAudioObjectPropertyElementMain});
  }
  return kAudioHardwareNoError;
}

OSStatus AudioModel::AudioUnitInitialize(AudioUnit handle) {
  const auto unit = share_unit(handle);
  if (!unit) return kAudio_ParamError;
  std::lock_guard control(unit->control);
  // Initialize runs under `control`, one at a time with start, stop and dispose of the same unit.
  return prepare_io(*unit);
}

OSStatus AudioModel::AudioUnitUninitialize(AudioUnit handle) {
  const auto unit = share_unit(handle);
  if (!unit) return kAudio_ParamError;
  std::lock_guard control(unit->control);
  // Uninitialize also stops I/O that is still running before it drops the attachment.
  release_io(*unit);
  return kAudioHardwareNoError;
}

}  // namespace orvane
