// What the openers build (JavaScript sees only their errors; the binding
// tests cover the order of the checks).
#include "device/openers.h"

#include "virtual_audio_fixture.h"

namespace orvane {
namespace {

using testing::mic;
using testing::scenario_of;
using testing::speaker;

// Each test gets a virtual system with two inputs and one output. `use` installs the scenario and
// returns the system, which `system_` keeps.
class OpenersTest : public testing::VirtualAudioTest {
 protected:
  void SetUp() override {
    Scenario s = scenario_of({mic(u"first-mic", u"First Mic"), speaker(u"spk", u"Speaker"),
                              mic(u"second-mic", u"Second Mic", 2)});
    // Making the second mic the default tells a default selection apart from simply taking the
    // first input.
    s.default_input = std::u16string(u"second-mic");
    system_ = use(std::move(s));
  }
  // Scenario order: 0 first-mic, 1 spk, 2 second-mic.
  static AudioDeviceID id_of(std::size_t scenario_index) {
    return VirtualAudioSystem::device_id(scenario_index);
  }
  std::shared_ptr<VirtualAudioSystem> system_;
};

// An absent options object and an empty one must give the same defaults: 16000 Hz, mono, 1600
// frames, Int16 and no VAD. The default selector resolves to the system's default input, scenario
// index 2.
TEST_F(OpenersTest, AbsentOptionsTakeTheDefaults) {
  for (std::optional<OrvaneOptions> options :
       {std::optional<OrvaneOptions>(), std::optional<OrvaneOptions>(OrvaneOptions{})}) {
    auto opened = open_capture(std::move(options));
    ASSERT_TRUE(opened.has_value()) << opened.error().reason;
    EXPECT_EQ(opened->config.sample_rate, 16000u);
    EXPECT_EQ(opened->config.channels, 1u);
    EXPECT_EQ(opened->config.frames_per_buffer, 1600u);
    EXPECT_EQ(opened->frames_per_buffer, 1600u);
    EXPECT_EQ(opened->channels, 1u);
    EXPECT_EQ(opened->format, SampleFormat::Int16);
    EXPECT_FALSE(opened->vad.has_value());
    EXPECT_TRUE(
        std::holds_alternative<DeviceSelector::Default>(opened->config.device_selector.value));
    EXPECT_EQ(opened->config.audio_device_id, id_of(2));
  }
}

// The string "first" resolves to first-mic at scenario index 0. An energy VAD mode leaves `vad`
// empty and does not read `model_path`.
TEST_F(OpenersTest, GivenOptionsReachTheConfiguration) {
  OrvaneOptions options;
  options.sample_rate = 44100;
  options.channels = 32;
  options.frames_per_buffer = 65536;
  options.format = "float32";
  options.device = JsonValue("first");
  options.vad_mode = "energy";
  options.model_path = "/not/read.onnx";
  auto opened = open_capture(options);
  ASSERT_TRUE(opened.has_value()) << opened.error().reason;
  EXPECT_EQ(opened->config.sample_rate, 44100u);
  EXPECT_EQ(opened->channels, 32u);
  EXPECT_EQ(opened->frames_per_buffer, 65536u);
  EXPECT_EQ(opened->format, SampleFormat::Float32);
  EXPECT_EQ(opened->config.audio_device_id, id_of(0));
  EXPECT_FALSE(opened->vad.has_value());

  OrvaneOutputOptions output;
  output.channels = 2;
  output.format = "float32";
  output.device = JsonValue(0u);
  // Output index 0 gives the speaker at scenario index 1, so the index counts output devices only.
  // The unset sample rate still defaults to 16000.
  auto out = open_output(output);
  ASSERT_TRUE(out.has_value()) << out.error().reason;
  EXPECT_EQ(out->config.sample_rate, 16000u);
  EXPECT_EQ(out->config.channels, 2u);
  EXPECT_EQ(out->format, SampleFormat::Float32);
  EXPECT_EQ(out->config.audio_device_id, id_of(1));
}

TEST_F(OpenersTest, RangeErrorsComeBeforeTheDeviceListIsRead) {
  // Reading the list fails here, so any other error shows it was never read.
  Scenario s = scenario_of({mic(u"m", u"Mic"), speaker(u"s", u"Speaker")});
  // Any error other than the enumeration failure therefore comes from an earlier check.
  s.enumeration_status = -50;
  use(std::move(s));
  // A successful open is turned into an `Ok` sentinel error, so every case can be compared as a
  // `JsError`.
  const auto error_of = [](const auto& opened) {
    return opened ? JsError::make(Status::Ok, "opened") : opened.error();
  };
  const auto capture = [&](auto change) {
    OrvaneOptions options;
    options.device = JsonValue(0u);
    change(options);
    return error_of(open_capture(options));
  };
  const auto output = [&](auto change) {
    OrvaneOutputOptions options;
    options.device = JsonValue(0u);
    change(options);
    return error_of(open_output(options));
  };
  const std::string enumeration_failed =
      "Failed to enumerate devices: A backend-specific error has occurred: -50";
  // Each value lies just outside its range: 999 < 1000, 33 > 32, 63 < 64, 384001 > 384000 and 0 <
  // 1.
  const std::tuple<const char*, JsError, Status, std::string> cases[] = {
      {"capture sample rate", capture([](auto& o) { o.sample_rate = 999; }), Status::InvalidArg,
       "sample rate must be between 1000 and 384000"},
      {"capture channels", capture([](auto& o) { o.channels = 33; }), Status::InvalidArg,
       "channels must be between 1 and 32"},
      {"capture frames per buffer", capture([](auto& o) { o.frames_per_buffer = 63; }),
       Status::InvalidArg, "frames per buffer must be between 64 and 65536"},
      {"output sample rate", output([](auto& o) { o.sample_rate = 384001; }), Status::InvalidArg,
       "sample rate must be between 1000 and 384000"},
      {"output channels", output([](auto& o) { o.channels = 0; }), Status::InvalidArg,
       "channels must be between 1 and 32"},
      // With valid options the index is resolved, and the list read fails.
      {"valid capture options", capture([](auto&) {}), Status::GenericFailure, enumeration_failed},
      {"valid output options", output([](auto&) {}), Status::GenericFailure, enumeration_failed},
  };
  for (const auto& [name, error, status, reason] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error.status, status);
    EXPECT_EQ(error.reason, reason);
  }
}

TEST(ModelPathRequired, IsAnInvalidArgument) {
  const JsError error = model_path_required_error();
  EXPECT_EQ(error.status, Status::InvalidArg);
  EXPECT_EQ(error.reason, "modelPath is required when vadMode is 'silero'");
  // This error carries no underlying cause.
  EXPECT_FALSE(error.cause.has_value());
}

}  // namespace
}  // namespace orvane
