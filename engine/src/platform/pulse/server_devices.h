// The sound server's sinks and sources as the model's devices, and how a
// new reading of them changes the devices the model holds.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio_direction.h"
#include "platform/model/device_description.h"

namespace orvane {

// One sink (an output device) or source (an input device, monitors of sinks
// included) as the server lists it.
struct ServerDevice {
  std::uint32_t index = 0;  // the server's number for it, never given twice
  std::string name;         // the server's own name: the device's UID
  std::string description;  // what people read: the device's name
  std::uint32_t channels = 0;
  std::uint32_t rate = 0;

  bool operator==(const ServerDevice&) const = default;
};

// What one round trip to the server read, in the server's order.
struct ServerSnapshot {
  std::vector<ServerDevice> sinks;
  std::vector<ServerDevice> sources;
  std::string default_sink;  // empty: none
  std::string default_source;
};

// The model's description of a server device: 32-bit float at the server's
// channel count and rate whatever it runs internally, since the server
// converts; any rate a stream asks for runs, since the server resamples, so
// a rate switch is confirmed at once and leaves the device's own rate alone.
DeviceDescription describe_server_device(const ServerDevice& device, Direction direction);

// A device as the model knows it: the direction and the server's name.
using ServerDeviceKey = std::pair<Direction, std::string>;

// What a new snapshot changes, against the devices known so far. A name
// that comes back under a new index is another device: the old one is gone.
struct DeviceChanges {
  std::vector<std::pair<Direction, ServerDevice>> added;    // in the server's order
  std::vector<std::pair<Direction, ServerDevice>> changed;  // known, described anew
  std::vector<ServerDeviceKey> removed;
};
DeviceChanges changes_between(const std::map<ServerDeviceKey, ServerDevice>& known,
                              const ServerSnapshot& snapshot);

}  // namespace orvane
