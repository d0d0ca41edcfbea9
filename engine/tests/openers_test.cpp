// What the openers build (JavaScript sees only their errors; the binding
// tests cover the order of the checks).
#include "device/openers.h"

#include "virtual_audio_fixture.h"

namespace orvane {
namespace {

using testing::mic;
using testing::scenario_of;
using testing::speaker;

class OpenersTest : public testing::VirtualAudioTest {
 protected:
  void SetUp() override {
    Scenario s = scenario_of({mic(u"first-mic", u"First Mic"), speaker(u"spk", u"Speaker"),
                              mic(u"second-mic", u"Second Mic", 2)});
    s.default_input = std::u16string(u"second-mic");
    system_ = use(std::move(s));
  }
  // Scenario order: 0 first-mic, 1 spk, 2 second-mic.
  static AudioDeviceID id_of(std::size_t scenario_index) {
    return VirtualAudioSystem::device_id(scenario_index);
  }
  std::shared_ptr<VirtualAudioSystem> system_;
};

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
  auto out = open_output(output);
  ASSERT_TRUE(out.has_value()) << out.error().reason;
  EXPECT_EQ(out->config.sample_rate, 16000u);
  EXPECT_EQ(out->config.channels, 2u);
  EXPECT_EQ(out->format, SampleFormat::Float32);
  EXPECT_EQ(out->config.audio_device_id, id_of(1));
}

TEST_F(OpenersTest, RangeErrorsComeBeforeTheDeviceListIsRead) {
  // A name that matches nothing would fail resolution, but the rate is judged first.
  OrvaneOptions options;
  options.sample_rate = 999;
  options.device = JsonValue("nothing");
  auto opened = open_capture(options);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().status, Status::InvalidArg);
  EXPECT_EQ(opened.error().reason, "sample rate must be between 1000 and 384000");
}

TEST(ModelPathRequired, IsAnInvalidArgument) {
  const JsError error = model_path_required_error();
  EXPECT_EQ(error.status, Status::InvalidArg);
  EXPECT_EQ(error.reason, "modelPath is required when vadMode is 'silero'");
  EXPECT_FALSE(error.cause.has_value());
}

}  // namespace
}  // namespace orvane
