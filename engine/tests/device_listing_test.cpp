/*
 * Checks how the device listing turns a virtual audio system's devices into DeviceInfo rows for
 * one direction. listing_cases builds scenarios from the fixture's mic, speaker and make_device
 * helpers, and pairs each with either the rows or the error it expects. The fixture test installs
 * each scenario with use, reads the default UID and the enumerated devices, and compares what
 * build_device_infos makes of them; on failure it also checks that list_input_devices or
 * list_output_devices reports the same message. Two smaller tests pin down id order in the plain
 * lists and the exact matching of the default UID.
 */
#include <cmath>
#include <limits>
#include <variant>

#include "device/listing.h"
#include "virtual_audio_fixture.h"

namespace orvane {

// GoogleTest finds this through argument-dependent lookup and uses it to print DeviceInfo in
// failure messages; the default flag is printed only when it is set.
void PrintTo(const DeviceInfo& d, std::ostream* os) {
  *os << "{" << d.index << ", \"" << d.name << "\", \"" << d.id << "\", " << d.default_sample_rate
      << " Hz, " << d.max_channels << " ch" << (d.is_default ? ", default}" : "}");
}

namespace {

using testing::make_device;
using testing::mic;
using testing::scenario_of;
using testing::speaker;

// Takes the index first so expected rows read like the printed form, while DeviceInfo itself is
// built in the order name, id, index, rate, channels, default.
DeviceInfo info(std::uint64_t index, std::string name, std::string id, std::uint32_t rate,
                std::uint16_t channels, bool is_default) {
  return DeviceInfo{std::move(name), std::move(id), index, rate, channels, is_default};
}

// The failure a case expects: the status and the full message, both compared exactly.
struct ListingError {
  Status status;
  std::string message;
};

// One scenario, the direction listed, and either the rows expected or the error.
struct ListingCase {
  const char* name;
  Scenario scenario;
  Direction direction;
  std::variant<std::vector<DeviceInfo>, ListingError> expected;
};

// Returns a copy of a fixture device after `change` has edited it, so a case can alter one
// property inline.
ScenarioDevice with(ScenarioDevice device, auto change) {
  change(device);
  return device;
}

std::vector<ListingCase> listing_cases() {
  std::vector<ListingCase> cases;

  // The 24-bit device is listed with rate 0 and 0 channels, and the rate 16000.75 comes out as
  // 16000 because the fraction is dropped, not rounded; the first mic is default without the case
  // naming one.
  cases.push_back(
      {"formats: 24-bit reads no configuration, fraction dropped",
       scenario_of({with(mic(u"f32", u"Float", 2), [](auto& d) { d.nominal_rate = 44100; }),
                    with(make_device(u"i24", u"Deep", StreamDescription{2, SampleEncoding::Int24}),
                         [](auto& d) { d.nominal_rate = 96000; }),
                    with(make_device(u"i16", u"Plain", StreamDescription{1, SampleEncoding::Int16}),
                         [](auto& d) { d.nominal_rate = 16000.75; })}),
       Direction::Input,
       std::vector{info(0, "Float", "coreaudio:f32", 44100, 2, true),
                   info(1, "Deep", "coreaudio:i24", 0, 0, false),
                   info(2, "Plain", "coreaudio:i16", 16000, 1, false)}});

  // The speaker is skipped in the input listing, so the unreadable mic is input number 2 and its
  // placeholder name uses that position, not its place among all four devices.
  cases.push_back({"unreadable name at position 2 counts within the direction",
                   scenario_of({speaker(u"out", u"Speaker"), mic(u"a", u"A"), mic(u"b", u"B"),
                                with(mic(u"c", u"C"), [](auto& d) { d.unreadable.name = true; })}),
                   Direction::Input,
                   std::vector{info(0, "A", "coreaudio:a", 48000, 1, true),
                               info(1, "B", "coreaudio:b", 48000, 1, false),
                               info(2, "Unknown Device 2", "coreaudio:c", 48000, 1, false)}});

  {
    // The default UID is compared with case intact, so only the exact "mic-a" is marked default.
    Scenario s = scenario_of({mic(u"Mic-A", u"Upper"), mic(u"mic-a", u"Lower")});
    s.default_input = std::u16string(u"mic-a");
    cases.push_back({"default UID differing only in case", std::move(s), Direction::Input,
                     std::vector{info(0, "Upper", "coreaudio:Mic-A", 48000, 1, false),
                                 info(1, "Lower", "coreaudio:mic-a", 48000, 1, true)}});
  }
  {
    // Both devices sharing the default UID are marked default; neither is dropped as a duplicate.
    Scenario s = scenario_of({mic(u"x", u"Other"), mic(u"dup", u"One"), mic(u"dup", u"Two")});
    s.default_input = std::u16string(u"dup");
    cases.push_back({"two devices with the default UID", std::move(s), Direction::Input,
                     std::vector{info(0, "Other", "coreaudio:x", 48000, 1, false),
                                 info(1, "One", "coreaudio:dup", 48000, 1, true),
                                 info(2, "Two", "coreaudio:dup", 48000, 1, true)}});
  }
  {
    // A failing enumeration status turns the whole listing into a GenericFailure error that
    // carries the status in its message.
    Scenario s = scenario_of({mic(u"a", u"A")});
    s.enumeration_status = -50;
    cases.push_back({"enumeration status -50", std::move(s), Direction::Input,
                     ListingError{Status::GenericFailure,
                                  "Failed to enumerate devices: A backend-specific error has "
                                  "occurred: -50"}});
  }
  {
    // A positive status is printed as a decimal number too, and the output direction fails the
    // same way.
    Scenario s = scenario_of({mic(u"a", u"A")});
    s.enumeration_status = 1852797029;  // 'nope'
    cases.push_back({"positive enumeration status in decimal", std::move(s), Direction::Output,
                     ListingError{Status::GenericFailure,
                                  "Failed to enumerate devices: A backend-specific error has "
                                  "occurred: 1852797029"}});
  }

  // The first mic has an unreadable UID, so its id is empty, and the second mic is not marked
  // default even though its UID is "a"; the listing shows no default.
  cases.push_back({"default device without readable UID: empty id, nothing default",
                   scenario_of({with(mic(u"a", u"A"), [](auto& d) { d.unreadable.uid = true; }),
                                mic(u"a", u"Same UID")}),
                   Direction::Input,
                   std::vector{info(0, "A", "", 48000, 1, false),
                               info(1, "Same UID", "coreaudio:a", 48000, 1, false)}});
  {
    // With NoDefault set for input, no row is marked default.
    Scenario s = scenario_of({mic(u"a", u"A")});
    s.default_input = NoDefault{};
    cases.push_back({"no default device", std::move(s), Direction::Input,
                     std::vector{info(0, "A", "coreaudio:a", 48000, 1, false)}});
  }

  // An unreadable or empty rate list, or an unreadable buffer frame size range, drops the device.
  // An unreadable format keeps it with rate and channels 0, and zero channels keeps it with its
  // rate. The two kept devices are renumbered 0 and 1.
  cases.push_back(
      {"devices without a usable configuration are dropped, unreadable format is kept",
       scenario_of({with(mic(u"r", u"No rates"), [](auto& d) { d.unreadable.rates = true; }),
                    with(mic(u"e", u"Empty rates"), [](auto& d) { d.available_rates.clear(); }),
                    with(mic(u"b", u"No frame range"),
                         [](auto& d) { d.unreadable.buffer_frame_size_range = true; }),
                    with(mic(u"f", u"No format"), [](auto& d) { d.unreadable.format = true; }),
                    mic(u"z", u"Zero channels", 0)}),
       Direction::Input,
       std::vector{info(0, "No format", "coreaudio:f", 0, 0, false),
                   info(1, "Zero channels", "coreaudio:z", 48000, 0, false)}});

  {
    // The headset has an input and an output stream: it appears in the output list with its 2
    // output channels, the mic does not appear, and only the speaker is default.
    Scenario s =
        scenario_of({mic(u"m", u"Mic"),
                     make_device(u"h", u"Headset", StreamDescription{1}, StreamDescription{2}),
                     speaker(u"s", u"Speaker")});
    s.default_output = std::u16string(u"s");
    cases.push_back({"a two-way device in the output list", std::move(s), Direction::Output,
                     std::vector{info(0, "Headset", "coreaudio:h", 48000, 2, false),
                                 info(1, "Speaker", "coreaudio:s", 48000, 2, true)}});
  }

  // A rate of 1e12 saturates to 4294967295, the largest 32-bit value, and a NaN rate becomes 0.
  cases.push_back({"rates beyond 32 bits saturate, NaN gives 0",
                   scenario_of({with(mic(u"big", u"Big"), [](auto& d) { d.nominal_rate = 1e12; }),
                                with(mic(u"nan", u"NaN"),
                                     [](auto& d) {
                                       d.nominal_rate = std::numeric_limits<double>::quiet_NaN();
                                     })}),
                   Direction::Input,
                   std::vector{info(0, "Big", "coreaudio:big", 4294967295u, 1, true),
                               info(1, "NaN", "coreaudio:nan", 0, 1, false)}});

  // 65537 is 0x10001, so keeping the low 16 bits lists 1 channel.
  cases.push_back({"channel count keeps its low 16 bits",
                   scenario_of({mic(u"wide", u"Wide", 65537)}), Direction::Input,
                   std::vector{info(0, "Wide", "coreaudio:wide", 48000, 1, true)}});

  // A lone surrogate in a name or UID becomes U+FFFD, encoded in UTF-8 as EF BF BD, while a proper
  // surrogate pair becomes one four-byte UTF-8 character.
  cases.push_back(
      {"unpaired surrogates become U+FFFD",
       scenario_of({mic(u"u\xDC00", u"Mic \xD800!"), mic(u"pair", u"\xD83C\xDFA4 Mic")}),
       Direction::Input,
       std::vector{info(0, "Mic \xEF\xBF\xBD!", "coreaudio:u\xEF\xBF\xBD", 48000, 1, true),
                   info(1, "\xF0\x9F\x8E\xA4 Mic", "coreaudio:pair", 48000, 1, false)}});

  // A direction with no devices gives an empty list, not an error; so does a system with no
  // devices at all.
  cases.push_back({"no device supports the direction", scenario_of({mic(u"a", u"A")}),
                   Direction::Output, std::vector<DeviceInfo>{}});
  cases.push_back(
      {"a system without devices", scenario_of({}), Direction::Input, std::vector<DeviceInfo>{}});
  return cases;
}

class DeviceListingTest : public testing::VirtualAudioTest {};

TEST_F(DeviceListingTest, ListsDevicesOfTheDirection) {
  for (auto& c : listing_cases()) {
    SCOPED_TRACE(c.name);
    // The scenario installed here is what the listing calls below see for this case.
    use(std::move(c.scenario));
    // The default UID and the enumerated devices are read separately; build_device_infos joins
    // them and assigns indexes, ids and default flags.
    auto default_uid = default_device_uid(c.direction);
    auto devices = enumerate_devices(c.direction);
    if (const auto* error = std::get_if<ListingError>(&c.expected)) {
      ASSERT_FALSE(devices.has_value());
      EXPECT_EQ(devices.error().message(), error->message);
      EXPECT_EQ(devices.error().status(), error->status);
      // The public list for the same direction must fail with the same message as the enumeration.
      const auto list =
          c.direction == Direction::Input ? list_input_devices() : list_output_devices();
      ASSERT_FALSE(list.has_value());
      EXPECT_EQ(list.error().message(), error->message);
      continue;
    }
    ASSERT_TRUE(devices.has_value()) << devices.error().message();
    EXPECT_EQ(build_device_infos(std::move(*devices), std::move(default_uid)),
              std::get<std::vector<DeviceInfo>>(c.expected));
  }
}

// The ids are VirtualAudioSystem::device_id of each device's position in the whole system, so the
// two-way device 1 appears in both lists.
TEST_F(DeviceListingTest, ListsKeepPlatformOrderAndIds) {
  use(scenario_of({mic(u"a", u"A"),
                   make_device(u"h", u"H", StreamDescription{1}, StreamDescription{2}),
                   speaker(u"s", u"S")}));
  EXPECT_EQ(list_input_devices(),
            (std::vector{VirtualAudioSystem::device_id(0), VirtualAudioSystem::device_id(1)}));
  EXPECT_EQ(list_output_devices(),
            (std::vector{VirtualAudioSystem::device_id(1), VirtualAudioSystem::device_id(2)}));
}

TEST(BuildDeviceInfosTest, ComparesTheDefaultUidExactly) {
  // Each device is given as name, optional UID, channel count and rate, as the expected rows show.
  std::vector<EnumeratedDevice> devices{
      {"A", "uid", 1, 8000}, {"B", "uid ", 2, 16000}, {"C", std::nullopt, 3, 0}};
  // "uid " with a trailing space is not the default. Any present UID is prefixed with
  // "coreaudio:", and a missing one gives an empty id.
  EXPECT_EQ(build_device_infos(devices, "uid"),
            (std::vector{info(0, "A", "coreaudio:uid", 8000, 1, true),
                         info(1, "B", "coreaudio:uid ", 16000, 2, false),
                         info(2, "C", "", 0, 3, false)}));
  // With no default UID, nothing is marked default.
  EXPECT_EQ(build_device_infos(devices, std::nullopt)[0].is_default, false);
  // An empty default UID marks only devices whose UID is empty too.
  EXPECT_EQ(build_device_infos({{"E", "", 1, 1}}, "")[0], info(0, "E", "coreaudio:", 1, 1, true));
}

}  // namespace
}  // namespace orvane
