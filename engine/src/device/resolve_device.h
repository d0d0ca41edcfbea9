// Turning a DeviceSelector into the platform id of one device.
#pragma once

#include "device/device_selector.h"
#include "error.h"
#include "platform/audio_direction.h"
#include "platform/core_audio_types.h"

namespace orvane {

// The device `selector` picks among the devices of `direction`, read afresh.
// Errors: NoDefaultMicrophone/NoDefaultSpeaker, DeviceEnumerationFailed,
// DeviceIndexOutOfRange, MicrophoneNotFound/SpeakerNotFound, AmbiguousDevice.
EngineResult<AudioDeviceID> resolve_device(const DeviceSelector& selector, Direction direction);

}  // namespace orvane
