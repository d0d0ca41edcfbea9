/*
 * Turns the server's sinks and sources into model device descriptions, and compares a new snapshot
 * against the devices already known, keyed by direction and server name.
 */
#include "platform/pulse/server_devices.h"

#include <set>

#include "utf16.h"

namespace orvane {

namespace {

// PulseAudio's own limits on a stream.
constexpr double kHighestRate = 384000;
constexpr std::uint32_t kMostBufferFrames = 65536;

}  // namespace

DeviceDescription describe_server_device(const ServerDevice& device, Direction direction) {
  DeviceDescription description;
  description.uid = utf16_from_utf8(device.name);
  description.name = utf16_from_utf8(device.description.empty() ? device.name : device.description);
  const StreamDescription stream{device.channels, SampleEncoding::Float32};
  (direction == Direction::Input ? description.input : description.output) = stream;
  description.nominal_rate = device.rate;
  description.format_rate = device.rate;
  description.available_rates = {{1, kHighestRate}};
  description.buffer_frame_size_range = {1, kMostBufferFrames};
  return description;
}

DeviceChanges changes_between(const std::map<ServerDeviceKey, ServerDevice>& known,
                              const ServerSnapshot& snapshot) {
  DeviceChanges changes;
  std::set<ServerDeviceKey> kept;
  const auto take = [&](const std::vector<ServerDevice>& devices, Direction direction) {
    for (const ServerDevice& device : devices) {
      ServerDeviceKey key{direction, device.name};
      if (!kept.insert(key).second) continue;  // listed twice: the first stands
      const auto it = known.find(key);
      // A key known under a different index is reported as both removed and added: sink "a" known
      // at index 3 and now listed at 7 is another device.
      if (it == known.end() || it->second.index != device.index) {
        if (it != known.end()) changes.removed.push_back(key);
        changes.added.emplace_back(direction, device);
      } else if (it->second != device) {
        changes.changed.emplace_back(direction, device);
      }
    }
  };
  take(snapshot.sinks, Direction::Output);
  take(snapshot.sources, Direction::Input);
  // Known keys missing from the snapshot are gone; a sink and a source with one name are separate
  // keys.
  for (const auto& [key, device] : known) {
    if (!kept.contains(key)) changes.removed.push_back(key);
  }
  return changes;
}

}  // namespace orvane
