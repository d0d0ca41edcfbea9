/*
 * Tests the virtual CoreAudio layer from scenario text through to device handles. Scenario JSON is
 * parsed into devices, and each rejection names the offending field by its path, such as
 * devices[1].colour. The scenario comes from ORVANE_VIRTUAL_AUDIO, which holds either JSON text or
 * a file path; a bad one prints one stderr line and yields an empty but successful device list.
 * VirtualAudioSystem is then driven through CoreAudio-style calls: property sizes and errors,
 * stream formats, UTF-16 strings, rate-change listeners, and HAL units whose disposed handles must
 * be refused. EnvironmentScenarioTest clears the installed layer around each test so that
 * enumeration sees the variable each test sets.
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "device/listing.h"
#include "platform/audio_backend.h"
#include "platform/cf_string.h"
#include "platform/hal_unit.h"
#include "platform/property_reads.h"
#include "platform/virtual/scenario_json.h"
#include "virtual_audio_fixture.h"

namespace orvane {
namespace {

using testing::mic;
using testing::scenario_of;
using testing::speaker;

// Pairs a scenario text with the exact error expected from it, always in the form "path: message".
struct ParseErrorCase {
  const char* json;
  const char* error;
};

TEST(ScenarioParseTest, RejectsMalformedScenariosNamingTheField) {
  // The channel-limit cases work on whole-frame bytes: 1073741824 float32 channels × 4 bytes =
  // 4294967296, one more than 4294967295, and 4294967295 int16 channels × 2 bytes overflows too,
  // so both are rejected.
  const ParseErrorCase cases[] = {
      {"[1]", "scenario: must be an object"},
      {R"({"colour": 1})", "colour: unknown field"},
      {R"({"speed": 0})", "speed: must be greater than 0"},
      {R"({"enumerationStatus": 1.5})",
       "enumerationStatus: must be a whole number from -2147483648 to 2147483647"},
      {R"({"devices": {}})", "devices: must be a list"},
      {R"({"devices": [{"name": "x"}]})", "devices[0].uid: is required"},
      {R"({"devices": [{"uid": "a"}, {"uid": "b", "colour": "red"}]})",
       "devices[1].colour: unknown field"},
      {R"({"devices": [{"uid": "a", "input": {"channels": 2, "format": "int8"}}]})",
       R"(devices[0].input.format: must be "float32", "int16" or "int24")"},
      {R"({"devices": [{"uid": "a", "input": {"channels": 2}}]})",
       "devices[0].input.format: is required"},
      {R"({"devices": [{"uid": "a", "output": {"channels": -1, "format": "int16"}}]})",
       "devices[0].output.channels: must be a whole number from 0 to 4294967295"},
      {R"({"devices": [{"uid": "a", "output": {"channels": 2, "format": "int16", "x": 1}}]})",
       "devices[0].output.x: unknown field"},
      {R"({"devices": [{"uid": "a", "input": {"channels": 1073741824, "format": "float32"}}]})",
       "devices[0].input.channels: too many for the format: a frame must fit in 4294967295 "
       "bytes"},
      {R"({"devices": [{"uid": "a", "output": {"channels": 4294967295, "format": "int16"}}]})",
       "devices[0].output.channels: too many for the format: a frame must fit in 4294967295 "
       "bytes"},
      {R"({"devices": [{"uid": "a", "bufferFrameSizeRange": [4096, 15]}]})",
       "devices[0].bufferFrameSizeRange: min must not exceed max"},
      {R"({"devices": [{"uid": "a", "unreadable": ["colour"]}]})",
       R"(devices[0].unreadable[0]: must be "name", "uid", "format", "rates" or "bufferFrameSizeRange")"},
      {R"({"devices": [{"uid": "a", "availableRates": [[48000, 8000]]}]})",
       "devices[0].availableRates[0]: min must not exceed max"},
      {R"({"devices": [{"uid": "a", "bufferFrameSizeRange": [0, 10]}]})",
       "devices[0].bufferFrameSizeRange[0]: must be at least 1"},
      {R"({"devices": [{"uid": "a", "source": {"sine": 440}}]})",
       "devices[0].source.amplitude: is required"},
      {R"({"devices": [{"uid": "a", "source": "noise"}]})",
       R"(devices[0].source: must be "silence" or an object)"},
      {R"({"devices": [{"uid": "a", "lostAfterMs": -1}]})",
       "devices[0].lostAfterMs: must not be negative"},
      {R"({"devices": [{"uid": "a", "timebaseFailsAfterMs": "soon"}]})",
       "devices[0].timebaseFailsAfterMs: must be a number"},
      {R"({"defaultInput": "nobody", "devices": [{"uid": "a"}]})",
       "defaultInput: names no device of the scenario"},
  };
  // ASSERT_FALSE leaves the whole test, not just this case, so error() is only read on a failed
  // parse.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto scenario = parse_scenario(c.json);
    ASSERT_FALSE(scenario.has_value());
    EXPECT_EQ(scenario.error(), c.error);
  }
  // The newline inside the truncated JSON checks that the parser's message is flattened onto one
  // line after the "malformed JSON: " prefix.
  const auto broken = parse_scenario("{\"devices\": [\n{\"uid\": }");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("malformed JSON: ")) << broken.error();
  EXPECT_EQ(broken.error().find('\n'), std::string::npos);
}

TEST(ScenarioParseTest, ReadsEveryField) {
  const auto scenario = parse_scenario(R"({
    "speed": 4, "defaultInput": null, "defaultOutput": "out", "enumerationStatus": -50,
    "devices": [
      {"uid": "in", "name": "Stra\u00dfe", "input": {"channels": 2, "format": "int24"},
       "nominalRate": 44100.5, "availableRates": [[8000, 16000], [44100, 48000]],
       "bufferFrameSizeRange": [32, 1024], "confirmsRateChange": false,
       "unreadable": ["name", "uid", "format", "rates", "bufferFrameSizeRange"],
       "source": {"sine": 440, "amplitude": 0.5}, "lostAfterMs": 250,
       "timebaseFailsAfterMs": 12.5},
      {"uid": "out", "output": {"channels": 6, "format": "int16"}, "record": "/tmp/o.wav",
       "source": {"wav": "speech.wav", "loop": true}},
      {"uid": "quiet", "source": "silence", "availableRates": []}
    ]})");
  ASSERT_TRUE(scenario.has_value()) << scenario.error();
  EXPECT_EQ(scenario->speed, 4);
  // A null defaultInput becomes the NoDefault alternative, while a string becomes a u16string UID.
  EXPECT_TRUE(std::holds_alternative<NoDefault>(scenario->default_input));
  EXPECT_EQ(std::get<std::u16string>(scenario->default_output), u"out");
  // enumerationStatus accepts any int32, including negative values.
  EXPECT_EQ(scenario->enumeration_status, -50);
  ASSERT_EQ(scenario->devices.size(), 3u);
  const ScenarioDevice& in = scenario->devices[0];
  EXPECT_EQ(in.display_name(), u"Stra\u00dfe");
  EXPECT_EQ(in.input->channels, 2u);
  EXPECT_EQ(in.input->format, SampleEncoding::Int24);
  EXPECT_FALSE(in.output.has_value());
  EXPECT_EQ(in.nominal_rate, 44100.5);
  ASSERT_EQ(in.available_rates.size(), 2u);
  EXPECT_EQ(in.available_rates[1].minimum, 44100);
  EXPECT_EQ(in.buffer_frame_size_range.minimum, 32u);
  EXPECT_EQ(in.buffer_frame_size_range.maximum, 1024u);
  EXPECT_FALSE(in.confirms_rate_change);
  EXPECT_TRUE(in.unreadable.name && in.unreadable.uid && in.unreadable.format &&
              in.unreadable.rates && in.unreadable.buffer_frame_size_range);
  EXPECT_EQ(std::get<SineSource>(in.source).amplitude, 0.5);
  EXPECT_EQ(in.lost_after_ms, 250);
  EXPECT_EQ(in.timebase_fails_after_ms, 12.5);
  const ScenarioDevice& out = scenario->devices[1];
  EXPECT_EQ(out.display_name(), u"out");  // the name defaults to the UID
  EXPECT_EQ(out.output->format, SampleEncoding::Int16);
  EXPECT_EQ(out.record, "/tmp/o.wav");
  EXPECT_TRUE(std::get<WavSource>(out.source).loop);
  // An explicit empty availableRates list stays empty rather than being filled in.
  EXPECT_TRUE(scenario->devices[2].available_rates.empty());
  EXPECT_TRUE(std::holds_alternative<SilenceSource>(scenario->devices[2].source));
}

// With no devices field, the scenario holds a microphone and a speaker under the fixed UIDs
// checked below.
TEST(ScenarioParseTest, EmptyObjectIsTheDefaultPair) {
  const auto scenario = parse_scenario("{}");
  ASSERT_TRUE(scenario.has_value());
  ASSERT_EQ(scenario->devices.size(), 2u);
  EXPECT_EQ(scenario->devices[0].uid, u"virtual-microphone");
  EXPECT_EQ(scenario->devices[1].uid, u"virtual-speaker");
}

// ---- the scenario from the environment ----------------------------------------

class EnvironmentScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override { install_core_audio(nullptr); }
  void TearDown() override {
    unsetenv("ORVANE_VIRTUAL_AUDIO");
    install_core_audio(nullptr);
  }
  // Enumerates one direction and pairs the devices with that direction's default UID. A failed
  // enumeration is flagged by the EXPECT and then treated as an empty list, so the comparison in
  // the caller still runs.
  static std::vector<DeviceInfo> listed(Direction direction) {
    auto devices = enumerate_devices(direction);
    EXPECT_TRUE(devices.has_value());
    return build_device_infos(std::move(devices).value_or(std::vector<EnumeratedDevice>{}),
                              default_device_uid(direction));
  }
};

// The default pair is a 1-channel microphone and a 2-channel speaker, both at 48000.
TEST_F(EnvironmentScenarioTest, WithoutTheVariableTheDefaultPair) {
  unsetenv("ORVANE_VIRTUAL_AUDIO");
  EXPECT_EQ(listed(Direction::Input),
            (std::vector{DeviceInfo{"Virtual Microphone", "coreaudio:virtual-microphone", 0, 48000,
                                    1, true}}));
  EXPECT_EQ(
      listed(Direction::Output),
      (std::vector{DeviceInfo{"Virtual Speaker", "coreaudio:virtual-speaker", 0, 48000, 2, true}}));
}

// The scenario has only an input device, so the output list is empty; the listing shows its
// nominalRate of 16000.
TEST_F(EnvironmentScenarioTest, JsonTextInTheVariable) {
  setenv("ORVANE_VIRTUAL_AUDIO",
         R"({"devices": [{"uid": "m", "name": "Mic", "input": {"channels": 2, "format": "int16"},
             "nominalRate": 16000}]})",
         1);
  EXPECT_EQ(listed(Direction::Input),
            (std::vector{DeviceInfo{"Mic", "coreaudio:m", 0, 16000, 2, true}}));
  EXPECT_TRUE(listed(Direction::Output).empty());
}

// A value that is not JSON text is read as a file path. The device has no name or nominalRate, so
// its name falls back to the UID "s" and its rate to 48000.
TEST_F(EnvironmentScenarioTest, ScenarioFilePath) {
  const std::string path = testing::temp_path("orvane_scenario.json");
  std::ofstream(path) << R"({"devices": [{"uid": "s", "output": {"channels": 2,
                           "format": "float32"}}]})";
  setenv("ORVANE_VIRTUAL_AUDIO", path.c_str(), 1);
  EXPECT_EQ(listed(Direction::Output),
            (std::vector{DeviceInfo{"s", "coreaudio:s", 0, 48000, 2, true}}));
  // EXPECT failures do not abort, so the temporary file is removed even when the listing differs.
  std::remove(path.c_str());
}

// File errors carry the system error text after the path. Whatever the cause, the stderr output is
// the prefix plus the detail on exactly one line.
TEST_F(EnvironmentScenarioTest, MalformedScenarioPrintsOneLineAndGivesNoDevices) {
  const std::pair<const char*, const char*> cases[] = {
      {"{\"devices\": [", "malformed JSON: "},
      {R"({"devices": [{"uid": "a", "colour": 1}]})", "devices[0].colour: unknown field"},
      {"/nonexistent/orvane/scenario.json",
       "cannot read /nonexistent/orvane/scenario.json: No such file or directory"},
      {"/", "cannot read /: Is a directory"},
  };
  for (const auto& [value, detail] : cases) {
    SCOPED_TRACE(value);
    // Clears the installed layer so that this case's variable, not the previous case's scenario,
    // is what enumeration reads.
    install_core_audio(nullptr);
    setenv("ORVANE_VIRTUAL_AUDIO", value, 1);
    ::testing::internal::CaptureStderr();
    const auto devices = enumerate_devices(Direction::Input);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with(std::string("orvane: invalid ORVANE_VIRTUAL_AUDIO scenario, no "
                                            "audio devices: ") +
                                detail))
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_TRUE(err.ends_with("\n"));
    // An invalid scenario is not an enumeration failure: the result is a success with no devices,
    // and neither direction has a default.
    ASSERT_TRUE(devices.has_value());
    EXPECT_TRUE(devices->empty());
    EXPECT_FALSE(default_device_uid(Direction::Input).has_value());
    EXPECT_FALSE(default_device_uid(Direction::Output).has_value());
  }
}

// ---- the property store ------------------------------------------------------

constexpr AudioObjectPropertyAddress kNominalRate =
    property_address(kAudioDevicePropertyNominalSampleRate);

// Two devices make a list of 8 bytes (two 4-byte IDs). Given 7 bytes of room, the read still
// succeeds but is cut to whole elements: 7 / 4 = 1 ID, so size becomes 4.
TEST(VirtualAudioSystemTest, ListPropertiesAreCutToTheRoomGiven) {
  VirtualAudioSystem system(scenario_of({mic(u"a", u"A"), mic(u"b", u"B")}));
  const auto devices = property_address(kAudioHardwarePropertyDevices);
  std::uint32_t size = 0;
  ASSERT_EQ(system.AudioObjectGetPropertyDataSize(1, &devices, 0, nullptr, &size), 0);
  EXPECT_EQ(size, 8u);
  AudioDeviceID ids[2] = {};
  size = 7;
  ASSERT_EQ(system.AudioObjectGetPropertyData(1, &devices, 0, nullptr, &size, ids), 0);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(ids[0], VirtualAudioSystem::device_id(0));
  // A fixed-size property refuses too little room.
  double rate = 0;
  // The nominal rate is an 8-byte double, so 4 bytes of room is refused outright rather than cut.
  size = 4;
  EXPECT_EQ(system.AudioObjectGetPropertyData(VirtualAudioSystem::device_id(0), &kNominalRate, 0,
                                              nullptr, &size, &rate),
            kAudioHardwareBadPropertySizeError);
}

TEST(VirtualAudioSystemTest, ReadsFailWhereThePlatformWould) {
  VirtualAudioSystem system(scenario_of({mic(u"a", u"A")}));
  const AudioDeviceID device = VirtualAudioSystem::device_id(0);
  // An unknown object ID gives a bad-object error, while a known device with element 1 on the
  // global scope gives an unknown-property error.
  EXPECT_EQ(read_property<double>(system, 99, kNominalRate).error(), kAudioHardwareBadObjectError);
  EXPECT_EQ(read_property<double>(
                system, device,
                {kAudioDevicePropertyNominalSampleRate, kAudioObjectPropertyScopeGlobal, 1})
                .error(),
            kAudioHardwareUnknownPropertyError);
  // No output stream: no output format; the input format is there.
  EXPECT_FALSE(
      read_property<AudioStreamBasicDescription>(
          system, device,
          property_address(kAudioDevicePropertyStreamFormat, kAudioObjectPropertyScopeOutput))
          .has_value());
  // The microphone's input is one float32 channel, so a frame is 4 packed bytes at the default
  // 48000.
  const auto format = read_property<AudioStreamBasicDescription>(
      system, device,
      property_address(kAudioDevicePropertyStreamFormat, kAudioObjectPropertyScopeInput));
  ASSERT_TRUE(format.has_value());
  EXPECT_EQ(format->mFormatID, kAudioFormatLinearPCM);
  EXPECT_EQ(format->mFormatFlags, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked);
  EXPECT_EQ(format->mBytesPerFrame, 4u);
  EXPECT_EQ(format->mSampleRate, 48000);
  // An output-only device lays out no input buffer.
  VirtualAudioSystem outputs(scenario_of({speaker(u"s", u"S")}));
  // For an output-only device, the input stream configuration read succeeds but lists zero buffers
  // instead of failing.
  const auto layout = read_property_bytes(
      outputs, VirtualAudioSystem::device_id(0),
      property_address(kAudioDevicePropertyStreamConfiguration, kAudioObjectPropertyScopeInput));
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->as<AudioBufferList>()->mNumberBuffers, 0u);
}

// Each case sits at the largest channel count whose frame still fits in 32 bits: 1073741823 × 4 =
// 4294967292, 1431655765 × 3 = 4294967295, and 2147483647 × 2 = 4294967294. A packet is expected
// to hold the same byte count as a frame.
TEST(VirtualAudioSystemTest, WidestStreamsKeepTheirWholeFrameSize) {
  struct Case {
    const char* json;
    std::uint32_t channels;
    std::uint32_t frame_bytes;
  };
  const Case cases[] = {
      {R"({"devices": [{"uid": "a", "input": {"channels": 1073741823, "format": "float32"}}]})",
       1073741823, 4294967292},
      {R"({"devices": [{"uid": "a", "input": {"channels": 1431655765, "format": "int24"}}]})",
       1431655765, 4294967295},
      {R"({"devices": [{"uid": "a", "input": {"channels": 2147483647, "format": "int16"}}]})",
       2147483647, 4294967294},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto scenario = parse_scenario(c.json);
    ASSERT_TRUE(scenario.has_value()) << scenario.error();
    VirtualAudioSystem system(std::move(*scenario));
    const auto format = read_property<AudioStreamBasicDescription>(
        system, VirtualAudioSystem::device_id(0),
        property_address(kAudioDevicePropertyStreamFormat, kAudioObjectPropertyScopeInput));
    ASSERT_TRUE(format.has_value());
    EXPECT_EQ(format->mChannelsPerFrame, c.channels);
    EXPECT_EQ(format->mBytesPerFrame, c.frame_bytes);
    EXPECT_EQ(format->mBytesPerPacket, c.frame_bytes);
  }
}

// Scenarios built in code skip the parser but are checked when VirtualAudioSystem is constructed.
// The faulty device is second, hence devices[1], and the whole scenario is dropped, so the fine
// first device disappears too. The prefix here differs from the one used for the environment
// variable.
TEST(VirtualAudioSystemTest, ScenarioBuiltInCodeThatCannotRunGivesNoDevices) {
  // Takes the device by value, applies the change to that copy and returns it, leaving the
  // helper's input untouched.
  const auto with = [](ScenarioDevice device, auto change) {
    change(device);
    return device;
  };
  const std::pair<ScenarioDevice, const char*> cases[] = {
      {with(mic(u"a", u"A"),
            [](auto& d) {
              d.buffer_frame_size_range = {4096, 15};
            }),
       "devices[1].bufferFrameSizeRange: min must not exceed max"},
      {with(mic(u"a", u"A"),
            [](auto& d) {
              d.buffer_frame_size_range = {0, 15};
            }),
       "devices[1].bufferFrameSizeRange[0]: must be at least 1"},
      {speaker(u"a", u"A", 1073741824),
       "devices[1].output.channels: too many for the format: a frame must fit in 4294967295 "
       "bytes"},
  };
  for (const auto& [device, detail] : cases) {
    SCOPED_TRACE(detail);
    ::testing::internal::CaptureStderr();
    VirtualAudioSystem system(scenario_of({mic(u"fine", u"Fine"), device}));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, std::string("orvane: invalid virtual audio scenario, no audio devices: ") +
                       detail + "\n");
    const auto devices = property_address(kAudioHardwarePropertyDevices);
    // size starts at 1, so reading 0 afterwards shows that the call wrote it.
    std::uint32_t size = 1;
    ASSERT_EQ(system.AudioObjectGetPropertyDataSize(1, &devices, 0, nullptr, &size), 0);
    EXPECT_EQ(size, 0u);
    // With no devices there is no default input, so reading it fails.
    EXPECT_FALSE(read_property<AudioDeviceID>(
                     system, 1, property_address(kAudioHardwarePropertyDefaultInputDevice))
                     .has_value());
  }
}

// "uid-é" is 5 UTF-16 units, which is what CFStringGetLength counts, and é comes back as the two
// UTF-8 bytes C3 A9.
TEST(VirtualAudioSystemTest, StringsAreUtf16AndOwnedByTheCaller) {
  VirtualAudioSystem system(scenario_of({mic(u"uid-\u00e9", u"Name")}));
  auto uid = read_string_property(system, VirtualAudioSystem::device_id(0),
                                  property_address(kAudioDevicePropertyDeviceUID));
  ASSERT_TRUE(uid.has_value());
  EXPECT_EQ(system.CFStringGetLength(uid->get()), 5);
  EXPECT_EQ(uid->to_utf8(), "uid-\xC3\xA9");
}

// Carries the rate and thread seen by the listener back to the test. The system pointer lets the
// listener read the rate back through the same store.
struct RateChanges {
  std::promise<std::pair<double, std::thread::id>> seen;
  VirtualAudioSystem* system;
};

// Expects to run once per test, because a second set_value on the promise would throw
// std::future_error.
OSStatus on_rate_change(AudioObjectID object, std::uint32_t count,
                        const AudioObjectPropertyAddress* addresses, void* client_data) {
  auto* changes = static_cast<RateChanges*>(client_data);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(addresses[0], kNominalRate);
  // A failed read shows up as 0 in the test's comparison instead of throwing.
  const double rate = read_property<double>(*changes->system, object, kNominalRate).value_or(0);
  changes->seen.set_value({rate, std::this_thread::get_id()});
  return 0;
}

TEST(VirtualAudioSystemTest, RateChangesNotifyListenersOnTheNotificationThread) {
  Scenario scenario = scenario_of({mic(u"a", u"A"), mic(u"stuck", u"Stuck")});
  // The second device accepts rate changes without ever applying them.
  scenario.devices[1].confirms_rate_change = false;
  VirtualAudioSystem system(std::move(scenario));
  const AudioDeviceID device = VirtualAudioSystem::device_id(0);
  RateChanges changes{{}, &system};
  // The future is taken before the listener is added, so a notification arriving at once is not
  // lost.
  auto seen = changes.seen.get_future();
  ASSERT_EQ(system.AudioObjectAddPropertyListener(device, &kNominalRate, on_rate_change, &changes),
            0);
  const double rate = 16000;
  ASSERT_EQ(
      system.AudioObjectSetPropertyData(device, &kNominalRate, 0, nullptr, sizeof rate, &rate), 0);
  // get() blocks until the listener runs. The rate read inside the listener is already 16000, so
  // the change is stored before listeners are told. The listener must run on a thread other than
  // the test's.
  const auto [notified_rate, thread] = seen.get();
  EXPECT_EQ(notified_rate, 16000);
  EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_EQ(
      system.AudioObjectRemovePropertyListener(device, &kNominalRate, on_rate_change, &changes), 0);
  // The listener is already gone, so removing it a second time is an illegal operation.
  EXPECT_EQ(
      system.AudioObjectRemovePropertyListener(device, &kNominalRate, on_rate_change, &changes),
      kAudioHardwareIllegalOperationError);

  // A rate outside every range is refused; a device that never confirms stays put.
  const double too_high = 384000;
  // A rate of 384000 lies outside every available range of the device, so it is refused.
  EXPECT_EQ(system.AudioObjectSetPropertyData(device, &kNominalRate, 0, nullptr, sizeof too_high,
                                              &too_high),
            kAudioHardwareIllegalOperationError);
  const AudioDeviceID stuck = VirtualAudioSystem::device_id(1);
  // The set is accepted with status 0, yet the non-confirming device keeps its 48000.
  EXPECT_EQ(system.AudioObjectSetPropertyData(stuck, &kNominalRate, 0, nullptr, sizeof rate, &rate),
            0);
  EXPECT_EQ(read_property<double>(system, stuck, kNominalRate).value(), 48000);
}

// The range set on device 0 comes back through its HAL unit. Device 1 marks its range unreadable,
// so for it the check reports no range.
TEST(VirtualAudioSystemTest, HalUnitReportsTheDeviceBufferRange) {
  Scenario scenario = scenario_of({mic(u"a", u"A"), mic(u"b", u"B")});
  scenario.devices[0].buffer_frame_size_range = {64, 2048};
  scenario.devices[1].unreadable.buffer_frame_size_range = true;
  VirtualAudioSystem system(std::move(scenario));
  auto unit = HalUnit::open(system, VirtualAudioSystem::device_id(0), Direction::Input);
  ASSERT_TRUE(unit.has_value());
  const auto range = unit->buffer_frame_size_range();
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(range->mMinimum, 64);
  EXPECT_EQ(range->mMaximum, 2048);
  std::uint32_t input_on = 0, size = sizeof input_on;
  // An input-direction unit has I/O enabled on the input scope of kHalInputElement.
  ASSERT_EQ(system.AudioUnitGetProperty(unit->get(), kAudioOutputUnitProperty_EnableIO,
                                        kAudioUnitScope_Input, kHalInputElement, &input_on, &size),
            0);
  EXPECT_EQ(input_on, 1u);

  EXPECT_FALSE(
      hal_unit_reports_buffer_range(system, VirtualAudioSystem::device_id(1), Direction::Input));
  // A device ID absent from the scenario opens no unit.
  EXPECT_FALSE(HalUnit::open(system, 4242, Direction::Output).has_value());
  const AudioComponentDescription other{kAudioUnitType_Output, four_cc("vpio"), 0, 0, 0};
  // A component description the layer does not offer finds no component.
  EXPECT_EQ(system.AudioComponentFindNext(nullptr, &other), nullptr);
  // A disposed unit is gone; its handle is refused, not trusted, even once
  // another unit has been opened in its place.
  const AudioUnit stale = unit->get();
  { auto dropped = std::move(*unit); }
  // The new unit gets a handle different from the disposed one, so the stale handle cannot reach
  // it.
  auto next = HalUnit::open(system, VirtualAudioSystem::device_id(0), Direction::Input);
  ASSERT_TRUE(next.has_value());
  EXPECT_NE(next->get(), stale);
  // Each call on the stale handle fails with kAudio_ParamError, including a second dispose.
  EXPECT_EQ(system.AudioUnitInitialize(stale), kAudio_ParamError);
  EXPECT_EQ(system.AudioOutputUnitStart(stale), kAudio_ParamError);
  EXPECT_EQ(system.AudioComponentInstanceDispose(stale), kAudio_ParamError);
  // The call on the stale handle left the new unit alone.
  EXPECT_EQ(system.AudioOutputUnitStart(next->get()), kAudioUnitErr_Uninitialized);
}

// The backend text is the layer name followed by its version.
TEST(AudioBackendTest, NamesTheLayerAndItsVersion) {
  EXPECT_EQ(audio_backend_text(), "orvane-virtual-coreaudio 1.0");
}

}  // namespace
}  // namespace orvane
