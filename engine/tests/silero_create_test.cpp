// Creating the Silero detector: configuration checks, model loading, and the
// real model on the speech fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "vad/ort_init.h"
#include "vad/silero_vad.h"
#include "vad_fixtures.h"

namespace orvane {
namespace {

using fixtures::kRealOrtLibrary;
using fixtures::kSileroModel;

// Every case fails validation with a library path that points nowhere. A bad rate wins over a bad
// threshold (48000 with 2.0, 0 with NaN), and at a valid rate a NaN or negative threshold is
// rejected.
TEST(SileroCreate, RateIsCheckedBeforeThresholdAndBeforeTheRuntime) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::uint32_t rate;
    float threshold;
    bool rate_error;  // else threshold error
  };
  const Case cases[] = {
      {44100, 0.5f, true},   {48000, 2.0f, true},  {0, nan, true},     {16001, 0.5f, true},
      {16000, -0.1f, false}, {16000, 1.5f, false}, {8000, nan, false}, {8000, -0.0001f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " " + std::to_string(c.threshold));
    auto result =
        create_silero_vad(SileroConfig{kSileroModel, "/no/such/lib.so", c.rate, c.threshold});
    ASSERT_FALSE(result.has_value());
    if (c.rate_error) {
      EXPECT_TRUE(result.error().is<EngineError::UnsupportedVadSampleRate>());
    } else {
      EXPECT_TRUE(result.error().is<EngineError::InvalidVadThreshold>());
    }
    // Both kinds of error map to the InvalidArg status.
    EXPECT_EQ(result.error().status(), Status::InvalidArg);
  }
  // Still null after all cases: no rejected configuration reached the runtime initialisation,
  // which the missing-model test below shows recording a path.
  EXPECT_EQ(ort_init_library_path().get(), nullptr);
}

// Thresholds 0.0 and 1.0 are accepted as bounds. The window is 512 samples at 16 kHz and 256 at 8
// kHz, 32 ms either way, with a context of one eighth: 64 or 32 samples.
TEST(SileroCreate, BuildsADetectorForEachRateAndThresholdBound) {
  struct Case {
    std::uint32_t rate;
    float threshold;
    std::size_t window;
  };
  const Case cases[] = {{16000, 0.0f, 512}, {8000, 1.0f, 256}};
  for (const Case& c : cases) {
    auto vad = create_silero_vad(SileroConfig{kSileroModel, kRealOrtLibrary, c.rate, c.threshold});
    ASSERT_TRUE(vad.has_value()) << vad.error().message();
    EXPECT_EQ(vad->window_size(), c.window);
    EXPECT_EQ(vad->context_size(), c.window / 8);
    EXPECT_EQ(vad->context().size(), c.window / 8);
    // A fresh detector holds 256 model state values and no buffered samples.
    EXPECT_EQ(vad->model_state().size(), 256u);
    EXPECT_EQ(vad->sample_rate(), c.rate);
    EXPECT_EQ(vad->threshold(), c.threshold);
    EXPECT_EQ(vad->buffered_samples(), 0u);
  }
}

TEST(SileroCreate, MissingModelFailsAfterTheRuntimeStarted) {
  const std::string missing = "/no/such/dir/silero.onnx";
  auto result = create_silero_vad(SileroConfig{missing, kRealOrtLibrary, 16000, 0.5f});
  ASSERT_FALSE(result.has_value());
  ASSERT_TRUE(result.error().is<EngineError::ModelLoadFailed>());
  // The message joins the fixed prefix, the path and the runtime's own missing-file text.
  EXPECT_EQ(result.error().message(), "Failed to load Silero VAD model from " + missing +
                                          ": File at `" + missing + "` does not exist");
  // Non-null values here show the runtime was initialised before the model failed to load.
  EXPECT_NE(ort_init_library_path().get(), nullptr);
  EXPECT_NE(ort_init_pid().get(), nullptr);

  // A NUL in the path must not load the file named by its first part.
  const std::string with_nul = kSileroModel + std::string(1, '\0') + ".missing";
  // The path's first part names the real model, so a load that stopped at the NUL would succeed;
  // this time the library is left unset.
  auto truncated = create_silero_vad(SileroConfig{with_nul, std::nullopt, 16000, 0.5f});
  ASSERT_FALSE(truncated.has_value());
  EXPECT_TRUE(truncated.error().is<EngineError::ModelLoadFailed>());
}

TEST(SileroCreate, InvalidModelFileCarriesTheRuntimeMessage) {
  // A WAV file serves as an invalid model; the runtime's text after the prefix is not fixed, only
  // required to be non-empty.
  const std::string not_a_model = fixtures::fixture("speech_16k.wav");
  auto result = create_silero_vad(SileroConfig{not_a_model, kRealOrtLibrary, 16000, 0.5f});
  ASSERT_FALSE(result.has_value());
  ASSERT_TRUE(result.error().is<EngineError::ModelLoadFailed>());
  const std::string prefix = "Failed to load Silero VAD model from " + not_a_model + ": ";
  EXPECT_TRUE(result.error().message().starts_with(prefix)) << result.error().message();
  EXPECT_GT(result.error().message().size(), prefix.size());
}

TEST(SileroCreate, RealModelScoresTheSpeechFixture) {
  const std::vector<float> audio = fixtures::read_wav_mono16(fixtures::fixture("speech_16k.wav"));
  ASSERT_GT(audio.size(), 16000u * 4);
  auto vad = create_silero_vad(SileroConfig{kSileroModel, kRealOrtLibrary, 16000, 0.5f});
  ASSERT_TRUE(vad.has_value()) << vad.error().message();

  // One score per window; the fixture has 1.5 s of silence before the speech
  // and 1 s after it.
  constexpr std::size_t kWindow = 512;
  // At 16 kHz, 1.5 s is 24000 samples and 1 s is 16000.
  const std::size_t speech_begin = 24000, speech_end = audio.size() - 16000;
  float silence_max = 0.0f, speech_max = 0.0f;
  std::size_t speech_windows_above = 0, speech_windows = 0;
  // Whole 512-sample windows only; a final partial one is dropped. Windows straddling a boundary
  // count in neither group: 24000 / 512 = 46.875, so windows 0 to 45 are silence, window 46 is
  // skipped, and speech starts at window 47, sample 24064.
  for (std::size_t at = 0; at + kWindow <= audio.size(); at += kWindow) {
    auto p = vad->process(std::span(audio).subspan(at, kWindow));
    ASSERT_TRUE(p.has_value()) << p.error().message();
    // Each call must score exactly the one window it was given.
    ASSERT_EQ(p->windows, 1u);
    const float score = p->probability;
    if (at + kWindow <= speech_begin) silence_max = std::max(silence_max, score);
    if (at >= speech_begin && at + kWindow <= speech_end) {
      speech_max = std::max(speech_max, score);
      ++speech_windows;
      if (score > 0.9f) ++speech_windows_above;
    }
  }
  // Silence must stay under 0.2 everywhere, while speech must pass 0.9 at least once.
  EXPECT_LT(silence_max, 0.2f);
  EXPECT_GT(speech_max, 0.9f);
  // Most of the speech, not one lucky window.
  EXPECT_GT(speech_windows_above * 2, speech_windows)
      << speech_windows_above << " of " << speech_windows;
}

}  // namespace
}  // namespace orvane
