// The choice of audio system from the environment, where no sound server can
// be reached: each case runs in a process of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "device/listing.h"
#include "platform/core_audio_access.h"

namespace orvane {
namespace {

// Each test starts with neither selection variable set and a server address that refuses
// connections, so the choice rests on what the test itself sets.
class AudioSystemChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("ORVANE_AUDIO_SYSTEM");
    ::unsetenv("ORVANE_VIRTUAL_AUDIO");
    // A socket that is not there: the connection is refused at once.
    ::setenv("PULSE_SERVER", "unix:/nonexistent/orvane-test/native", 1);
    // Passing null drops any installed system, so the next query chooses from the environment as
    // it then stands; tests that change the variables call this again.
    install_core_audio(nullptr);
  }
  void TearDown() override { install_core_audio(nullptr); }

  // A failed enumeration counts as zero, the same as an empty list.
  static std::size_t device_count(Direction direction) {
    auto devices = enumerate_devices(direction);
    return devices ? devices->size() : 0;
  }
};

TEST_F(AudioSystemChoiceTest, WithoutAServerTheVirtualDefaultPairRuns) {
  EXPECT_EQ(audio_system_identity().backend, "orvane-virtual-coreaudio 1.0");
  auto inputs = enumerate_devices(Direction::Input);
  ASSERT_TRUE(inputs.has_value());
  ASSERT_EQ(inputs->size(), 1u);
  EXPECT_EQ((*inputs)[0].name, "Virtual Microphone");
}

// Forcing pulse keeps the pulse host, with no devices and no default output, when the server or
// the library cannot be reached.
TEST_F(AudioSystemChoiceTest, AForcedServerThatCannotBeReachedGivesNoDevices) {
  struct Case {
    const char* libpulse;  // null: the installed one
    const char* line;      // what standard error says, if anything
  };
  const Case cases[] = {
      {nullptr, ""},
      {"/nonexistent/libpulse.so.0",
       "orvane: the sound server cannot be used, no audio devices: cannot load "
       "/nonexistent/libpulse.so.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.libpulse != nullptr ? c.libpulse : "installed libpulse");
    // Set only for the second case, and unset at the end of each pass.
    if (c.libpulse != nullptr) ::setenv("ORVANE_LIBPULSE_PATH", c.libpulse, 1);
    ::setenv("ORVANE_AUDIO_SYSTEM", "pulse", 1);
    install_core_audio(nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(audio_system_identity().host, "pulse");
    EXPECT_EQ(device_count(Direction::Input), 0u);
    EXPECT_EQ(device_count(Direction::Output), 0u);
    EXPECT_FALSE(default_device_uid(Direction::Output).has_value());
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Only a prefix is compared, so the empty line of the installed-library case matches any
    // output.
    EXPECT_EQ(err.substr(0, std::string(c.line).size()), c.line);
    ::unsetenv("ORVANE_LIBPULSE_PATH");
  }
}

// A scenario in ORVANE_VIRTUAL_AUDIO gives the coreaudio host with the scenario's one output;
// forcing virtual afterwards gives the virtual backend with its single input.
TEST_F(AudioSystemChoiceTest, AScenarioOrAForcedVirtualSystemWins) {
  ::setenv("ORVANE_VIRTUAL_AUDIO",
           R"({"devices": [{"uid": "only", "output": {"channels": 2, "format": "float32"}}]})", 1);
  EXPECT_EQ(audio_system_identity().host, "coreaudio");
  EXPECT_EQ(device_count(Direction::Output), 1u);
  ::unsetenv("ORVANE_VIRTUAL_AUDIO");
  ::setenv("ORVANE_AUDIO_SYSTEM", "virtual", 1);
  install_core_audio(nullptr);
  EXPECT_EQ(audio_system_identity().backend, "orvane-virtual-coreaudio 1.0");
  EXPECT_EQ(device_count(Direction::Input), 1u);
}

// The unrecognised value is reported on standard error, then the choice falls back as if unset,
// here to the coreaudio host.
TEST_F(AudioSystemChoiceTest, AnUnknownSystemIsSaidAndChosenAsIfUnset) {
  ::setenv("ORVANE_AUDIO_SYSTEM", "alsa", 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(audio_system_identity().host, "coreaudio");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "orvane: ORVANE_AUDIO_SYSTEM is neither \"virtual\" nor \"pulse\", so the audio "
            "system is chosen as if it were unset\n");
}

}  // namespace
}  // namespace orvane
