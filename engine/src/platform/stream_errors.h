// The audio layer's error texts: a fixed text, the text a platform status
// maps to, or a backend-specific text with the layer's own description.
#pragma once

#include <string>
#include <string_view>

#include "platform/core_audio_types.h"

namespace orvane {

inline constexpr std::string_view kConfigurationNotSupportedText =
    "The requested stream configuration is not supported by the device.";
inline constexpr std::string_view kDeviceNotAvailableText =
    "The requested device is no longer available. For example, it has been unplugged.";

// "A backend-specific error has occurred: " followed by `description`.
std::string backend_specific_text(std::string_view description);

// The text of a platform call that failed while a stream was built: the
// format and hardware statuses that mean the device cannot take this
// configuration give the not-supported text, every other status the
// device-not-available text.
std::string platform_status_text(OSStatus status);

// The layer's words for a status: a short name of its class and its code, or
// a sentence with the number for a status it does not know.
std::string describe_status(OSStatus status);

}  // namespace orvane
