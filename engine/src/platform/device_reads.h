// The audio layer's reads of devices: system default and device list, the
// direction test, and the per-device UID, name and default configuration.
// Each read goes to the platform afresh; nothing is cached.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_direction.h"
#include "platform/core_audio.h"

namespace orvane {

// The system default device of `direction` ('dIn ' / 'dOut'); any id the
// platform returns with status 0 is taken as it is, 0 included, even when it
// delivers fewer than four bytes.
std::optional<AudioDeviceID> default_device(CoreAudio& system, Direction direction);

// Every device of the system ('dev#') in the platform's order, or the status
// of the failed size or data read.
std::expected<std::vector<AudioDeviceID>, OSStatus> system_devices(CoreAudio& system);

// Whether the device offers a stream configuration in `direction`: at least one
// buffer in 'slay', at least one range in 'nsr#', and a HAL unit opened for the
// direction that reports 'fsz#'. Any failed read means no.
bool supports_direction(CoreAudio& system, AudioDeviceID device, Direction direction);

// 'uid ' as UTF-8, or none when it cannot be read.
std::optional<std::string> device_uid(CoreAudio& system, AudioDeviceID device);

// 'lnam' (read in the output scope for either direction) as UTF-8, or none.
std::optional<std::string> device_name(CoreAudio& system, AudioDeviceID device);

struct DeviceDefaultConfig {
  std::uint16_t channels;
  std::uint32_t sample_rate;  // Hz, whole
};

// The current stream format of `direction` ('sfmt'), accepted only as packed
// linear PCM of 32-bit floats or 16-bit signed integers on a device that a HAL
// unit can drive; none otherwise.
std::optional<DeviceDefaultConfig> device_default_config(CoreAudio& system, AudioDeviceID device,
                                                         Direction direction);

// A rate in Hz as a whole number: fraction dropped, saturating, NaN gives 0.
std::uint32_t whole_hertz(double rate);

}  // namespace orvane
