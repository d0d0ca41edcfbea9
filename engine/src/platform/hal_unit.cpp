/*
 * Opens a HAL output audio unit through the CoreAudio interface, turns I/O on for one element and
 * off for the other, binds the unit to a device, and disposes of it when its owner is destroyed.
 * The range query and the probe function build on open: the probe opens a temporary unit, asks it
 * for the buffer frame size range, and lets it be disposed on return.
 */
#include "platform/hal_unit.h"

namespace orvane {

namespace {

// Sends the 32-bit value by address, with its size, as the property's data.
OSStatus set_u32(CoreAudio& system, AudioUnit unit, AudioUnitPropertyID property,
                 AudioUnitScope scope, AudioUnitElement element, std::uint32_t value) {
  return system.AudioUnitSetProperty(unit, property, scope, element, &value, sizeof value);
}

}  // namespace

std::expected<HalUnit, OSStatus> HalUnit::open(CoreAudio& system, AudioDeviceID device,
                                               Direction direction) {
  const AudioComponentDescription description{kAudioUnitType_Output, kAudioUnitSubType_HALOutput,
                                              kAudioUnitManufacturer_Apple, 0, 0};
  AudioComponent component = system.AudioComponentFindNext(nullptr, &description);
  // The component search returns no status, so a missing HAL output component is reported as
  // kAudioUnitErr_NoConnection.
  if (component == nullptr) return std::unexpected(kAudioUnitErr_NoConnection);
  AudioComponentInstance instance = nullptr;
  if (OSStatus status = system.AudioComponentInstanceNew(component, &instance); status != 0) {
    return std::unexpected(status);
  }
  // The instance is wrapped before any property call, so each failure return below disposes of it
  // through the destructor.
  HalUnit unit(system, instance);
  const bool input = direction == Direction::Input;
  // Input enables the input element and disables the output element, and output does the reverse,
  // so the unit does I/O in one direction only.
  if (OSStatus status = set_u32(system, instance, kAudioOutputUnitProperty_EnableIO,
                                kAudioUnitScope_Input, kHalInputElement, input ? 1 : 0);
      status != 0) {
    return std::unexpected(status);
  }
  if (OSStatus status = set_u32(system, instance, kAudioOutputUnitProperty_EnableIO,
                                kAudioUnitScope_Output, kHalOutputElement, input ? 0 : 1);
      status != 0) {
    return std::unexpected(status);
  }
  if (OSStatus status = set_u32(system, instance, kAudioOutputUnitProperty_CurrentDevice,
                                kAudioUnitScope_Global, 0, device);
      status != 0) {
    return std::unexpected(status);
  }
  // The move constructor nulls the local's handle, so the local's destructor disposes of nothing
  // and the returned unit owns the instance.
  return unit;
}

HalUnit::~HalUnit() {
  // A moved-from unit holds null and is skipped, so each instance is disposed of once.
  if (unit_ != nullptr) system_->AudioComponentInstanceDispose(unit_);
}

std::expected<AudioValueRange, OSStatus> HalUnit::buffer_frame_size_range() const {
  AudioValueRange range{};
  std::uint32_t size = sizeof range;
  if (OSStatus status =
          system_->AudioUnitGetProperty(unit_, kAudioDevicePropertyBufferFrameSizeRange,
                                        kAudioUnitScope_Global, 0, &range, &size);
      status != 0) {
    return std::unexpected(status);
  }
  // A reply shorter than an AudioValueRange would leave part of `range` zero, so it is refused as
  // a size error even though the status was zero.
  if (size < sizeof range) return std::unexpected(kAudioHardwareBadPropertySizeError);
  return range;
}

bool hal_unit_reports_buffer_range(CoreAudio& system, AudioDeviceID device, Direction direction) {
  auto unit = HalUnit::open(system, device, direction);
  // A failed open gives false without asking for the range, and the temporary unit is disposed of
  // when `unit` goes out of scope, whatever the result.
  return unit.has_value() && unit->buffer_frame_size_range().has_value();
}

}  // namespace orvane
