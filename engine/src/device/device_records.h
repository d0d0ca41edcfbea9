// One device as read from the audio layer, and one device as listed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/audio_direction.h"

namespace orvane {

struct EnumeratedDevice {
  std::string name;                       // "Unknown Device <position>" when unreadable
  std::optional<std::string> uid;         // none when unreadable
  std::uint16_t max_channels = 0;         // of the current stream format; 0 when unreadable
  std::uint32_t default_sample_rate = 0;  // Hz; 0 when unreadable

  bool operator==(const EnumeratedDevice&) const = default;
};

struct DeviceInfo {
  std::string name;
  std::string id;  // "<host>:" + UID, or empty without a UID
  std::uint64_t index = 0;
  std::uint32_t default_sample_rate = 0;
  std::uint16_t max_channels = 0;
  bool is_default = false;

  bool operator==(const DeviceInfo&) const = default;
};

// The host's name ("coreaudio" on the virtual system, "pulse" on the sound
// server), a colon and the UID.
std::string device_id_text(std::string_view host, std::string_view uid);

}  // namespace orvane
