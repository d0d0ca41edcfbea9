/*
 * Tests describe_server_device, which turns a server sink or source into a device description, and
 * changes_between, which compares known devices keyed by direction and name with a fresh server
 * snapshot. A device keeping its name and index but with a new description is reported as changed;
 * one whose index changed is removed and added again. Additions are expected in snapshot order,
 * sinks before sources.
 */
#include "platform/pulse/server_devices.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

ServerDevice device(std::uint32_t index, std::string name, std::uint32_t channels = 2,
                    std::uint32_t rate = 48000) {
  // The description is "About " plus the name, so a test can tell which of the two a field came
  // from.
  return ServerDevice{index, name, "About " + name, channels, rate};
}

TEST(ServerDevicesTest, DescribesADeviceAsFloatAtTheServersChannelsAndRate) {
  const DeviceDescription sink =
      describe_server_device(device(3, "desk", 6, 44100), Direction::Output);
  EXPECT_EQ(sink.uid, u"desk");
  EXPECT_EQ(sink.name, u"About desk");
  ASSERT_TRUE(sink.output.has_value());
  EXPECT_FALSE(sink.input.has_value());
  EXPECT_EQ(sink.output->channels, 6u);
  EXPECT_EQ(sink.output->format, SampleEncoding::Float32);
  EXPECT_EQ(sink.nominal_rate, 44100);
  // The stream format keeps the server's rate whatever a switch asks for.
  EXPECT_EQ(sink.format_rate, 44100);
  // A single range from 1 to 384000 Hz is offered whatever the server's own rate.
  ASSERT_EQ(sink.available_rates.size(), 1u);
  EXPECT_EQ(sink.available_rates[0].minimum, 1);
  EXPECT_EQ(sink.available_rates[0].maximum, 384000);

  ServerDevice nameless = device(4, "mic.monitor", 1);
  // With its description emptied, the device's name is expected in its place.
  nameless.description.clear();
  const DeviceDescription source = describe_server_device(nameless, Direction::Input);
  EXPECT_EQ(source.name, u"mic.monitor");
  ASSERT_TRUE(source.input.has_value());
  EXPECT_FALSE(source.output.has_value());
}

TEST(ServerDevicesTest, ChangesFollowTheServersListInItsOrder) {
  std::map<ServerDeviceKey, ServerDevice> known = {
      {{Direction::Output, "kept"}, device(1, "kept")},
      {{Direction::Output, "renamed"}, device(2, "renamed")},
      {{Direction::Output, "reloaded"}, device(3, "reloaded")},
      {{Direction::Output, "gone"}, device(4, "gone")},
      {{Direction::Input, "kept"}, device(5, "kept")},
  };
  ServerSnapshot snapshot;
  ServerDevice renamed = device(2, "renamed");
  renamed.description = "Renamed";
  // "new" appears twice among the sinks, but only its first entry, index 9, is expected among the
  // additions. "reloaded" returns under index 10 instead of 3, so it is both added and removed.
  snapshot.sinks = {device(9, "new"), device(1, "kept"), renamed, device(10, "reloaded"),
                    device(11, "new")};
  snapshot.sources = {device(5, "kept"), device(12, "new.monitor", 2)};

  const DeviceChanges changes = changes_between(known, snapshot);

  ASSERT_EQ(changes.added.size(), 3u);
  EXPECT_EQ(changes.added[0], (std::pair{Direction::Output, device(9, "new")}));
  EXPECT_EQ(changes.added[1], (std::pair{Direction::Output, device(10, "reloaded")}));
  EXPECT_EQ(changes.added[2], (std::pair{Direction::Input, device(12, "new.monitor", 2)}));
  ASSERT_EQ(changes.changed.size(), 1u);
  // renamed keeps index 2 but its description changed, so the snapshot's copy is reported as
  // changed.
  EXPECT_EQ(changes.changed[0], (std::pair{Direction::Output, renamed}));
  // A name back under a new index is a new device: the old one is lost.
  EXPECT_EQ(changes.removed, (std::vector<ServerDeviceKey>{{Direction::Output, "reloaded"},
                                                           {Direction::Output, "gone"}}));
}

TEST(ServerDevicesTest, NothingChangesWhenTheServerListsWhatIsKnown) {
  const std::map<ServerDeviceKey, ServerDevice> known = {
      {{Direction::Output, "a"}, device(1, "a")},
      {{Direction::Input, "a.monitor"}, device(2, "a.monitor")}};
  ServerSnapshot snapshot;
  snapshot.sinks = {device(1, "a")};
  snapshot.sources = {device(2, "a.monitor")};
  const DeviceChanges changes = changes_between(known, snapshot);
  EXPECT_TRUE(changes.added.empty());
  EXPECT_TRUE(changes.changed.empty());
  EXPECT_TRUE(changes.removed.empty());
}

}  // namespace
}  // namespace orvane
