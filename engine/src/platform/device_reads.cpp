/*
 * Reads device facts through the CoreAudio seam: the default device, the device list, a direction
 * test, UID, name and default configuration. Fixed-size values go into zeroed locals,
 * variable-size ones through read_property_bytes, and text through read_string_property turned
 * into UTF-8. Both the direction test and the default configuration end by asking
 * hal_unit_reports_buffer_range, so a device passes only if a HAL unit can report its buffer
 * range.
 */
#include "platform/device_reads.h"

#include <cmath>
#include <limits>

#include "platform/hal_unit.h"
#include "platform/property_reads.h"

namespace orvane {

std::optional<AudioDeviceID> default_device(CoreAudio& system, Direction direction) {
  const AudioObjectPropertySelector selector = direction == Direction::Input
                                                   ? kAudioHardwarePropertyDefaultInputDevice
                                                   : kAudioHardwarePropertyDefaultOutputDevice;
  // Zeroed first and taken as it is with status 0, whatever the size delivered:
  // bytes the platform did not write stay 0.
  const AudioObjectPropertyAddress address = property_address(selector);
  AudioDeviceID id = 0;
  std::uint32_t size = sizeof id;
  if (system.AudioObjectGetPropertyData(kAudioObjectSystemObject, &address, 0, nullptr, &size,
                                        &id) != 0) {
    return std::nullopt;
  }
  return id;
}

std::expected<std::vector<AudioDeviceID>, OSStatus> system_devices(CoreAudio& system) {
  auto bytes = read_property_bytes(system, kAudioObjectSystemObject,
                                   property_address(kAudioHardwarePropertyDevices));
  if (!bytes) return std::unexpected(bytes.error());
  const auto* ids = bytes->as<AudioDeviceID>();
  return std::vector<AudioDeviceID>(ids, ids + bytes->count<AudioDeviceID>());
}

bool supports_direction(CoreAudio& system, AudioDeviceID device, Direction direction) {
  const AudioObjectPropertyScope scope = direction_scope(direction);
  auto layout = read_property_bytes(
      system, device, property_address(kAudioDevicePropertyStreamConfiguration, scope));
  // The size check comes first so mNumberBuffers is never read from a reply shorter than the count
  // field; audio_buffer_list_size(0) is exactly the bytes before the first buffer.
  if (!layout || layout->size < audio_buffer_list_size(0) ||
      layout->as<AudioBufferList>()->mNumberBuffers == 0) {
    return false;
  }
  auto rates = read_property_bytes(
      system, device, property_address(kAudioDevicePropertyAvailableNominalSampleRates, scope));
  if (!rates || rates->count<AudioValueRange>() == 0) return false;
  return hal_unit_reports_buffer_range(system, device, direction);
}

namespace {

std::optional<std::string> read_text(CoreAudio& system, AudioDeviceID device,
                                     const AudioObjectPropertyAddress& address) {
  auto string = read_string_property(system, device, address);
  if (!string) return std::nullopt;
  return string->to_utf8();
}

// Accepts flags 9 (float, packed) with 32 bits and 12 (signed, packed) with 16 bits; 24-bit signed
// or unpacked float fail. The big-endian and non-interleaved bits are not looked at, so they never
// cause a rejection.
bool accepted_format(const AudioStreamBasicDescription& format) {
  if (format.mFormatID != kAudioFormatLinearPCM) return false;
  const bool packed = (format.mFormatFlags & kAudioFormatFlagIsPacked) != 0;
  const bool is_float = (format.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
  const bool is_signed = (format.mFormatFlags & kAudioFormatFlagIsSignedInteger) != 0;
  return packed && ((is_float && format.mBitsPerChannel == 32) ||
                    (!is_float && is_signed && format.mBitsPerChannel == 16));
}

}  // namespace

std::optional<std::string> device_uid(CoreAudio& system, AudioDeviceID device) {
  return read_text(system, device, property_address(kAudioDevicePropertyDeviceUID));
}

std::optional<std::string> device_name(CoreAudio& system, AudioDeviceID device) {
  return read_text(system, device,
                   property_address(kAudioObjectPropertyName, kAudioObjectPropertyScopeOutput));
}

std::optional<DeviceDefaultConfig> device_default_config(CoreAudio& system, AudioDeviceID device,
                                                         Direction direction) {
  auto format = read_property<AudioStreamBasicDescription>(
      system, device,
      property_address(kAudioDevicePropertyStreamFormat, direction_scope(direction)));
  if (!format || !accepted_format(*format)) return std::nullopt;
  if (!hal_unit_reports_buffer_range(system, device, direction)) return std::nullopt;
  // The mask keeps the low 16 bits of the channel count, so 2 stays 2 and 65537 becomes 1.
  return DeviceDefaultConfig{static_cast<std::uint16_t>(format->mChannelsPerFrame & 0xFFFF),
                             whole_hertz(format->mSampleRate)};
}

std::uint32_t whole_hertz(double rate) {
  // Worked cases: 44100.9 gives 44100, 5e9 gives 4294967295, and -1 or NaN give 0.
  if (std::isnan(rate) || rate <= 0) return 0;
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  // Saturating before the cast keeps an out-of-range double from reaching static_cast, whose
  // result the language leaves undefined.
  if (rate >= kMax) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rate);
}

}  // namespace orvane
