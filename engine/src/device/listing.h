// Device lists of a direction and the records devices() shows. Every call
// reads the platform afresh; nothing is cached. Safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "device/device_records.h"
#include "error.h"
#include "platform/core_audio.h"

namespace orvane {

// The input devices in platform order, or DeviceEnumerationFailed.
EngineResult<std::vector<AudioDeviceID>> list_input_devices();
// The output devices in platform order, or DeviceEnumerationFailed.
EngineResult<std::vector<AudioDeviceID>> list_output_devices();
EngineResult<std::vector<AudioDeviceID>> list_devices(Direction direction);
// The same on a given audio system, for callers that already hold one.
EngineResult<std::vector<AudioDeviceID>> list_devices(CoreAudio& system, Direction direction);

// UID of the system default device of `direction`; none when there is no
// default device or its UID cannot be read. Never fails.
std::optional<std::string> default_device_uid(Direction direction);

// One record per device of the direction's list, in list order; per-device
// read failures are filled in, only the list itself can fail.
EngineResult<std::vector<EnumeratedDevice>> enumerate_devices(Direction direction);

// Numbers the records, forms their ids and marks every record whose UID equals
// `default_uid` byte for byte. Consumes both arguments; never fails.
std::vector<DeviceInfo> build_device_infos(std::vector<EnumeratedDevice> devices,
                                           std::optional<std::string> default_uid);

}  // namespace orvane
