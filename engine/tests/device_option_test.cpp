/*
 * Table-driven tests of how a JavaScript device option becomes a CoreAudio device id. Each
 * OptionCase gives the option, the parse error expected (status Ok meaning none), the direction, a
 * virtual audio scenario, and either the scenario index expected or the error JavaScript would
 * see. ParsesAndResolves installs each scenario through the fixture's use(), checks
 * parse_device_option on its own, then runs the parse-then-resolve path of select().
 * DefaultReadFake sits between the resolver and the virtual system to show that a default-device
 * read returning status 0 is used as delivered, however few bytes arrive. The last test checks the
 * selector values the parser builds.
 */
#include <algorithm>
#include <cstring>
#include <variant>

#include "device/device_selector.h"
#include "device/listing.h"
#include "device/resolve_device.h"
#include "forwarding_core_audio.h"
#include "virtual_audio_fixture.h"

namespace orvane {
namespace {

using testing::make_device;
using testing::mic;
using testing::scenario_of;
using testing::speaker;

// The scenario most cases run on. Input list positions: 0 USB Microphone,
// 1 Studio Mic Pro, 2 STRASSE Recorder, 3 ΟΔΟΣ Mic, 4 İstanbul Line, 5 Headset.
Scenario studio() {
  // The speaker comes first, so a microphone's scenario index is its input-list position plus one:
  // Picks values use scenario indices, while ambiguity listings use input-list positions.
  Scenario s = scenario_of(
      {speaker(u"builtin-out", u"Built-in Output"), mic(u"usb-mic", u"USB Microphone"),
       mic(u"studio", u"Studio Mic Pro"), mic(u"strasse", u"STRASSE Recorder"),
       mic(u"odos", u"\u039F\u0394\u039F\u03A3 Mic"), mic(u"istanbul", u"\u0130stanbul Line"),
       make_device(u"headset", u"Headset", StreamDescription{1}, StreamDescription{2})});
  // The absent, null and "enumeration failure does not touch the default" cases rely on this
  // default and expect scenario index 1.
  s.default_input = std::u16string(u"usb-mic");
  return s;
}

// Scenario index of the device expected, or the error JavaScript would see.
struct Picks {
  // Index into the scenario's device list, turned into an id with VirtualAudioSystem::device_id;
  // it is not the position within the direction's list.
  std::size_t scenario_index;
};
struct Fails {
  Status status;
  std::string reason;
};

struct OptionCase {
  const char* name;
  std::optional<JsonValue> option;
  // When the status is not Ok, parsing must fail with exactly this status and reason and with no
  // cause. select() then stops at the same error, so such cases repeat it in expected.
  Fails parse_error_or_none;  // status Ok: parsing succeeds
  Direction direction;
  Scenario scenario;
  // Picks when resolution must succeed, Fails when select() must fail with exactly this status and
  // reason.
  std::variant<Picks, Fails> expected;
};

// Reasons are compared verbatim against the errors produced, so each text must match them
// character for character.
constexpr const char* kKind =
    "device must be a number (index), string (name), or object with 'id' property";
constexpr const char* kIndexKind = "device index must be a non-negative integer";
constexpr const char* kNoId = "device object must have an 'id' string property";
constexpr const char* kIdKind = "device.id must be a string";
// Appended after the list of candidates in every "Multiple devices match" reason.
constexpr const char* kHint = "\nUse a more specific name or pass the device index directly.";

Fails invalid(std::string reason) { return {Status::InvalidArg, std::move(reason)}; }
Fails no_mic(const std::string& query) {
  return invalid("No microphone found matching \"" + query + "\"");
}

// Select as an opener does: parse, then resolve, converting engine errors.
std::expected<AudioDeviceID, JsError> select(const std::optional<JsonValue>& option,
                                             Direction direction) {
  // Parse errors pass through unchanged; only resolver errors go through engine_error_to_js.
  auto selector = parse_device_option(option);
  if (!selector) return std::unexpected(selector.error());
  auto device = resolve_device(*selector, direction);
  if (!device) return std::unexpected(engine_error_to_js(std::move(device.error())));
  return *device;
}

std::vector<OptionCase> option_cases() {
  const auto in = Direction::Input;
  const auto out = Direction::Output;
  const Fails ok{Status::Ok, ""};
  std::vector<OptionCase> c;
  // Form of the option.
  c.push_back({"absent", std::nullopt, ok, in, studio(), Picks{1}});
  c.push_back({"null", JsonValue(nullptr), ok, in, studio(), Picks{1}});
  // Input-list position 0 is USB Microphone, which is scenario index 1 behind the speaker.
  c.push_back({"index 0", JsonValue(0u), ok, in, studio(), Picks{1}});
  // Position 5 is Headset, the sixth input device, at scenario index 6.
  c.push_back({"last index", JsonValue(5u), ok, in, studio(), Picks{6}});
  // The input list has six entries (positions 0 to 5), so 6 parses but fails at resolution.
  c.push_back({"index past the end", JsonValue(6u), ok, in, studio(),
               invalid("device index out of range. Call devices() to list available devices")});
  c.push_back({"fraction", JsonValue(1.5), invalid(kIndexKind), in, studio(), invalid(kIndexKind)});
  c.push_back({"negative", JsonValue(std::int64_t{-1}), invalid(kIndexKind), in, studio(),
               invalid(kIndexKind)});
  // 4294967296.0 is 2^32 held as a double, and it is rejected like a fraction.
  c.push_back({"integral beyond 32 bits arrives as a float", JsonValue(4294967296.0),
               invalid(kIndexKind), in, studio(), invalid(kIndexKind)});
  c.push_back({"boolean", JsonValue(true), invalid(kKind), in, studio(), invalid(kKind)});
  c.push_back({"empty array", JsonValue::array(), invalid(kKind), in, studio(), invalid(kKind)});
  c.push_back(
      {"array holding 0", JsonValue::array({0u}), invalid(kKind), in, studio(), invalid(kKind)});
  c.push_back({"empty object", JsonValue::object(), invalid(kNoId), in, studio(), invalid(kNoId)});
  c.push_back({"id in capitals", JsonValue{{"ID", "coreaudio:studio"}}, invalid(kNoId), in,
               studio(), invalid(kNoId)});
  c.push_back(
      {"id is a number", JsonValue{{"id", 5u}}, invalid(kIdKind), in, studio(), invalid(kIdKind)});
  c.push_back(
      {"id is null", JsonValue{{"id", nullptr}}, invalid(kIdKind), in, studio(), invalid(kIdKind)});
  // Ids.
  c.push_back({"id with other members", JsonValue{{"id", "coreaudio:studio"}, {"name", "x"}}, ok,
               in, studio(), Picks{2}});
  // Ids are compared exactly: case and trailing blanks count, and the reason quotes the whole id,
  // prefix included.
  c.push_back({"id in another case", JsonValue{{"id", "coreaudio:STUDIO"}}, ok, in, studio(),
               no_mic("coreaudio:STUDIO")});
  c.push_back({"id with a trailing blank", JsonValue{{"id", "coreaudio:studio "}}, ok, in, studio(),
               no_mic("coreaudio:studio ")});
  c.push_back({"empty id", JsonValue{{"id", ""}}, ok, in, studio(), no_mic("")});
  // builtin-out exists but has only output streams, so an input lookup reports no microphone.
  c.push_back({"id of an output-only device for capture",
               JsonValue{{"id", "coreaudio:builtin-out"}}, ok, in, studio(),
               no_mic("coreaudio:builtin-out")});
  // Names.
  c.push_back({"fragment", JsonValue("usb"), ok, in, studio(), Picks{1}});
  // Names match as case-insensitive fragments: "usb microphone" is found inside the lower-cased
  // "USB Microphone".
  c.push_back({"fragment in capitals", JsonValue("USB MICROPHONE"), ok, in, studio(), Picks{1}});
  // "mic " with its blank matches only "studio mic pro". In "usb microphone" the "mic" is followed
  // by "r", and in the Greek name "Mic" ends the string.
  c.push_back(
      {"trailing blank is part of the fragment", JsonValue("mic "), ok, in, studio(), Picks{2}});
  // "Mic" hits positions 0, 1 and 3 and misses STRASSE Recorder, İstanbul Line and Headset. An
  // exact whole-name match is not preferred, as the next case shows.
  c.push_back({"ambiguous lists positions of the whole list", JsonValue("Mic"), ok, in, studio(),
               invalid("Multiple devices match \"Mic\":\n  [0] USB Microphone\n  [1] Studio Mic "
                       "Pro\n  [3] \u039F\u0394\u039F\u03A3 Mic" +
                       std::string(kHint))});
  // The added device sits at input position 6, after Headset. Both names contain "studio mic", so
  // the listing holds positions 1 and 6.
  c.push_back({"a whole name inside another is still ambiguous", JsonValue("STUDIO MIC"), ok, in,
               [] {
                 Scenario s = studio();
                 s.devices.push_back(mic(u"studio2", u"Studio Mic Pro 2"));
                 return s;
               }(),
               invalid("Multiple devices match \"STUDIO MIC\":\n  [1] Studio Mic Pro\n  [6] Studio "
                       "Mic Pro 2" +
                       std::string(kHint))});
  // Lower-casing keeps ß, so "straße" never meets "strasse recorder".
  c.push_back({"lower-casing does not fold sharp s", JsonValue("straße"), ok, in, studio(),
               no_mic("straße")});
  // Both sides are lower-cased: "STRASSE Recorder" becomes "strasse recorder", which contains
  // "strasse rec", so scenario index 3 is picked.
  c.push_back({"capitals match lower-cased on both sides", JsonValue("strasse rec"), ok, in,
               studio(), Picks{3}});
  // Query and device name both end in the same capital and lower-case alike, so the match
  // succeeds.
  c.push_back({"final sigma on both sides", JsonValue("\u039F\u0394\u039F\u03A3"), ok, in, studio(),
               Picks{4}});
  // The query's last letter is a different lower-case sigma form from the one the device name
  // lowers to, so the two never compare equal.
  c.push_back({"medial sigma does not match a final one", JsonValue("\u03BF\u03B4\u03BF\u03C3"), ok,
               in, studio(), no_mic("\u03BF\u03B4\u03BF\u03C3")});
  c.push_back(
      {"full mapping of dotted capital I", JsonValue("\u0130STANBUL"), ok, in, studio(), Picks{5}});
  // The full mapping leaves a combining mark after the i in the lowered name, so a plain
  // "istanbul" is not a fragment of it.
  c.push_back({"plain i misses the dotted capital's full mapping", JsonValue("istanbul"), ok, in,
               studio(), no_mic("istanbul")});
  // For Input only microphones are searched, so the speaker's name is not found.
  c.push_back({"only the direction's list is searched", JsonValue("built-in"), ok, in, studio(),
               no_mic("built-in")});
  c.push_back({"output name", JsonValue("built-in"), ok, out, studio(), Picks{0}});
  c.push_back({"speaker not found", JsonValue("usb"), ok, out, studio(),
               invalid("No speaker found matching \"usb\"")});
  // With no option and Output, the speaker at scenario index 0 is expected.
  c.push_back(
      {"output default is the first output device", std::nullopt, ok, out, studio(), Picks{0}});
  // An empty fragment matches every name, so a single microphone is picked: scenario index 1,
  // behind the speaker.
  c.push_back({"empty fragment with one device", JsonValue(""), ok, in,
               scenario_of({speaker(u"s", u"S"), mic(u"m", u"Only")}), Picks{1}});
  // The only device is a speaker, so the empty fragment finds no microphone.
  c.push_back({"empty fragment with none", JsonValue(""), ok, in,
               scenario_of({speaker(u"s", u"S")}), no_mic("")});
  {
    Scenario s = scenario_of({mic(u"a", u"A"), mic(u"b", u"B")});
    // The unreadable name is listed as empty, so "[1] " is followed directly by the hint.
    s.devices[1].unreadable.name = true;
    c.push_back({"empty fragment lists an unreadable name as empty", JsonValue(""), ok, in,
                 std::move(s),
                 invalid("Multiple devices match \"\":\n  [0] A\n  [1] " + std::string(kHint))});
  }
  // With no devices at all, even index 0 is out of range.
  c.push_back({"index 0 with no devices", JsonValue(0u), ok, in, scenario_of({}),
               invalid("device index out of range. Call devices() to list available devices")});
  // Duplicate and unreadable UIDs.
  c.push_back({"duplicate UIDs pick the first", JsonValue{{"id", "coreaudio:same"}}, ok, in,
               scenario_of({mic(u"same", u"First"), mic(u"same", u"Second")}), Picks{0}});
  {
    Scenario s = scenario_of({mic(u"x", u"No UID"), mic(u"x", u"Has UID")});
    // The first device's UID cannot be read, so the id lookup skips it and picks the second
    // device, which has the same UID.
    s.devices[0].unreadable.uid = true;
    c.push_back({"devices without a readable UID are skipped", JsonValue{{"id", "coreaudio:x"}}, ok,
                 in, std::move(s), Picks{1}});
  }
  // Default device reads.
  {
    Scenario s = studio();
    // Without a default device, the no-option path fails with GenericFailure rather than
    // InvalidArg.
    s.default_input = NoDefault{};
    s.default_output = NoDefault{};
    // s is copied here and moved into the next case, so both cases share the same scenario.
    c.push_back(
        {"no default microphone", std::nullopt, ok, in, s,
         Fails{Status::GenericFailure, "No microphone found. Check system audio input settings."}});
    c.push_back({"no default speaker", JsonValue(nullptr), ok, out, std::move(s),
                 Fails{Status::GenericFailure, "No speaker found. Check system audio settings."}});
  }
  {
    Scenario s = studio();
    // The default UID names an output-only device, and it is still picked (scenario index 0)
    // without being checked against the input list.
    s.default_input = std::u16string(u"builtin-out");
    c.push_back({"the default read is taken as it is, not looked up", std::nullopt, ok, in,
                 std::move(s), Picks{0}});
  }
  {
    Scenario s = studio();
    // Every selector that needs the device list fails with one message carrying this status. The
    // default path does not enumerate, so it still picks usb-mic.
    s.enumeration_status = -50;
    const Fails failed{Status::GenericFailure,
                       "Failed to enumerate devices: A backend-specific error has occurred: -50"};
    c.push_back({"enumeration failure: index", JsonValue(0u), ok, in, s, failed});
    c.push_back({"enumeration failure: name", JsonValue("usb"), ok, in, s, failed});
    c.push_back(
        {"enumeration failure: id", JsonValue{{"id", "coreaudio:usb-mic"}}, ok, in, s, failed});
    c.push_back({"enumeration failure does not touch the default", std::nullopt, ok, in,
                 std::move(s), Picks{1}});
  }
  return c;
}

class DeviceOptionTest : public testing::VirtualAudioTest {};

TEST_F(DeviceOptionTest, ParsesAndResolves) {
  // c is a mutable reference so that its scenario can be moved into use(), which installs it
  // before parsing and resolving.
  for (auto& c : option_cases()) {
    SCOPED_TRACE(c.name);
    use(std::move(c.scenario));
    const auto parsed = parse_device_option(c.option);
    // A parse failure must carry no cause, unlike errors that come from the engine.
    if (c.parse_error_or_none.status != Status::Ok) {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().status, c.parse_error_or_none.status);
      EXPECT_EQ(parsed.error().reason, c.parse_error_or_none.reason);
      EXPECT_FALSE(parsed.error().cause.has_value());
    } else {
      // On an unexpected parse failure, the stream shows the reason in the test output.
      ASSERT_TRUE(parsed.has_value()) << parsed.error().reason;
    }
    // Resolution runs again through select() on the freshly installed scenario, so parse-stage
    // failures are checked end to end as well.
    const auto device = select(c.option, c.direction);
    if (const auto* picks = std::get_if<Picks>(&c.expected)) {
      ASSERT_TRUE(device.has_value()) << device.error().reason;
      // The expected id comes from the scenario index, not from the position in the direction's
      // list.
      EXPECT_EQ(*device, VirtualAudioSystem::device_id(picks->scenario_index));
    } else {
      const auto& fails = std::get<Fails>(c.expected);
      ASSERT_FALSE(device.has_value());
      EXPECT_EQ(device.error().status, fails.status);
      EXPECT_EQ(device.error().reason, fails.reason);
    }
  }
}

// Answers the default-device reads itself with status 0, delivering only the
// first `delivered` bytes of `answer`; everything else goes to the virtual system.
class DefaultReadFake : public testing::ForwardingCoreAudio {
 public:
  DefaultReadFake(std::shared_ptr<CoreAudio> inner, AudioDeviceID answer, std::uint32_t delivered)
      : ForwardingCoreAudio(std::move(inner)), answer_(answer), delivered_(delivered) {}

  OSStatus AudioObjectGetPropertyData(AudioObjectID object,
                                      const AudioObjectPropertyAddress* address,
                                      std::uint32_t qualifier_size, const void* qualifier,
                                      std::uint32_t* io_size, void* out_data) override {
    // Only the system object's default input and output reads are intercepted. Device properties,
    // listings and everything else reach the virtual system.
    const bool default_read = object == kAudioObjectSystemObject &&
                              (address->mSelector == kAudioHardwarePropertyDefaultInputDevice ||
                               address->mSelector == kAudioHardwarePropertyDefaultOutputDevice);
    if (!default_read) {
      return ForwardingCoreAudio::AudioObjectGetPropertyData(object, address, qualifier_size,
                                                             qualifier, io_size, out_data);
    }
    *io_size = std::min(*io_size, delivered_);
    // The caller's size is cut to delivered_, and the status stays no-error even when no bytes are
    // copied. For example, delivered 2 with a 4-byte id copies only its first two bytes in memory.
    std::memcpy(out_data, &answer_, *io_size);
    return kAudioHardwareNoError;
  }

 private:
  AudioDeviceID answer_;
  std::uint32_t delivered_;
};

TEST_F(DeviceOptionTest, DefaultReadWithStatusZeroIsTakenWhateverItHolds) {
  // Scenario index 0 is the microphone and index 1 the speaker, in the order passed to scenario_of
  // below.
  const AudioDeviceID mic_id = VirtualAudioSystem::device_id(0);
  const AudioDeviceID speaker_id = VirtualAudioSystem::device_id(1);
  struct Case {
    const char* name;
    Direction direction;
    AudioDeviceID answer;
    std::uint32_t delivered;
  };
  const Case cases[] = {
      {"whole read", Direction::Input, mic_id, 4},
      {"id 0", Direction::Input, 0, 4},
      {"id 0 for output", Direction::Output, 0, 4},
      {"no bytes", Direction::Input, mic_id, 0},
      {"two bytes", Direction::Input, mic_id, 2},
      {"two bytes for output", Direction::Output, speaker_id, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto inner = std::make_shared<VirtualAudioSystem>(
        scenario_of({mic(u"mic", u"Mic"), speaker(u"spk", u"Speaker")}));
    // A fresh virtual system and fake per case, so one case's answer cannot leak into the next.
    install_core_audio(std::make_shared<DefaultReadFake>(inner, c.answer, c.delivered));
    // What a read into a zeroed id holds once those bytes have landed.
    AudioDeviceID expected = 0;
    // The expected id starts at 0 and receives the delivered bytes. No bytes leave 0, and two
    // bytes give a partial id that matches no device.
    std::memcpy(&expected, &c.answer, c.delivered);

    // The Default selector must succeed even for id 0 or a partial id: the read's status decides,
    // not its content.
    const auto device = resolve_device(DeviceSelector{DeviceSelector::Default{}}, c.direction);
    ASSERT_TRUE(device.has_value()) << device.error().message();
    EXPECT_EQ(*device, expected);
    // The UID of whatever the read gave; none for an id that is no device.
    std::optional<std::string> uid;
    // The expected UID is set only when the id read back is one of the two devices; for id 0 or a
    // partial id, default_device_uid must return nullopt.
    if (expected == mic_id) uid = "mic";
    if (expected == speaker_id) uid = "spk";
    EXPECT_EQ(default_device_uid(c.direction), uid);
  }
}

TEST(DeviceOptionParseTest, SelectorsCopyTheirTexts) {
  using S = DeviceSelector;
  EXPECT_EQ(parse_device_option(JsonValue("Mic")), (S{S::Name{"Mic"}}));
  EXPECT_EQ(parse_device_option(JsonValue("")), (S{S::Name{""}}));
  EXPECT_EQ(parse_device_option(JsonValue{{"id", "coreaudio:x"}}), (S{S::Id{"coreaudio:x"}}));
  // The largest uint64 is kept as an Index without narrowing; range checks happen only at
  // resolution.
  EXPECT_EQ(parse_device_option(JsonValue(std::uint64_t{18446744073709551615u})),
            (S{S::Index{18446744073709551615u}}));
  EXPECT_EQ(parse_device_option(std::nullopt), (S{S::Default{}}));
  // The options reader produces numbers from their JSON text the same way.
  EXPECT_EQ(parse_device_option(JsonValue::parse("-0")), (S{S::Index{0}}));
  EXPECT_FALSE(parse_device_option(JsonValue::parse("-3")).has_value());
}

}  // namespace
}  // namespace orvane
