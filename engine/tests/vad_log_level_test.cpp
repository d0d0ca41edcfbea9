// ORT_LOG picks the runtime's log level when the environment is made, once
// per process: each level scenario is a TEST of its own (fresh process).
#include <gtest/gtest.h>

#include <cstdlib>

#include "vad/ort_environment.h"
#include "vad/silero_vad.h"
#include "vad_fixtures.h"

namespace orvane {
namespace {

// What the runtime writes to standard error while a detector is created.
std::string runtime_log_with(const char* ort_log) {
  // ORT_LOG must be set before the detector is created, because the level is only read when the
  // environment is made.
  setenv("ORT_LOG", ort_log, 1);
  testing::internal::CaptureStderr();
  auto vad = create_silero_vad(
      SileroConfig{fixtures::kSileroModel, fixtures::kRealOrtLibrary, 16000, 0.5f});
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(vad.has_value()) << vad.error().message();
  return log;
}

// Only the exact lowercase names are recognised. Anything else falls back to the error level: a
// capital letter, a trailing space, the empty string, an invalid byte, or no variable at all.
TEST(VadLogLevel, NamesAreExactAndCaseSensitive) {
  struct Case {
    const char* value;
    ort::OrtLoggingLevel level;
  };
  const Case cases[] = {
      {"verbose", ort::ORT_LOGGING_LEVEL_VERBOSE}, {"info", ort::ORT_LOGGING_LEVEL_INFO},
      {"warning", ort::ORT_LOGGING_LEVEL_WARNING}, {"fatal", ort::ORT_LOGGING_LEVEL_FATAL},
      {"error", ort::ORT_LOGGING_LEVEL_ERROR},     {"Info", ort::ORT_LOGGING_LEVEL_ERROR},
      {"info ", ort::ORT_LOGGING_LEVEL_ERROR},     {"", ort::ORT_LOGGING_LEVEL_ERROR},
      {"\xff", ort::ORT_LOGGING_LEVEL_ERROR},
  };
  for (const Case& c : cases) EXPECT_EQ(ort::log_level_from(c.value), c.level) << c.value;
  EXPECT_EQ(ort::log_level_from(nullptr), ort::ORT_LOGGING_LEVEL_ERROR);
}

TEST(VadLogLevel, VerboseLogsUnderTheEnvironmentName) {
  const std::string log = runtime_log_with("verbose");
  // The environment is named "orvane", so verbose lines carry it in their tag.
  EXPECT_NE(log.find("[V:onnxruntime:orvane"), std::string::npos) << log.substr(0, 2000);
}

TEST(VadLogLevel, InfoLogsInfoButNotVerbose) {
  const std::string log = runtime_log_with("info");
  EXPECT_NE(log.find("[I:onnxruntime:orvane"), std::string::npos) << log.substr(0, 2000);
  EXPECT_EQ(log.find("[V:onnxruntime"), std::string::npos) << log.substr(0, 2000);
}

// "Info" is not an exact name, so the level stays at error and neither info nor verbose lines
// appear.
TEST(VadLogLevel, CapitalisedInfoLogsOnlyErrors) {
  const std::string log = runtime_log_with("Info");
  EXPECT_EQ(log.find("[I:onnxruntime"), std::string::npos) << log.substr(0, 2000);
  EXPECT_EQ(log.find("[V:onnxruntime"), std::string::npos) << log.substr(0, 2000);
}

}  // namespace
}  // namespace orvane
