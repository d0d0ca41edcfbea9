// Start-up of ONNX Runtime. The start is once per process, so every TEST here
// is one scenario and relies on running in a fresh process (ctest runs each
// case on its own).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "vad/ort_init.h"
#include "vad/ort_library.h"
#include "vad/silero_vad.h"
#include "vad_fixtures.h"

namespace orvane {
namespace {

using fixtures::kRealOrtLibrary;
using fixtures::kSileroModel;

// Leaving the library unset means the name comes from ORT_DYLIB_PATH or, failing that, the default
// name.
SileroConfig config_with_library(std::optional<std::string> library) {
  return SileroConfig{kSileroModel, std::move(library), 16000, 0.5f};
}

// Both start-up cells stay null until a start succeeds, so a failed start leaves nothing behind.
void expect_cells_unset() {
  EXPECT_EQ(ort_init_library_path().get(), nullptr);
  EXPECT_EQ(ort_init_pid().get(), nullptr);
}

// After a start the cells hold the library option exactly as given (nullopt when the name came
// from the environment) and this process's pid.
void expect_cells(const std::optional<std::string>& library) {
  ASSERT_NE(ort_init_library_path().get(), nullptr);
  EXPECT_EQ(*ort_init_library_path().get(), library);
  ASSERT_NE(ort_init_pid().get(), nullptr);
  EXPECT_EQ(*ort_init_pid().get(), static_cast<std::uint32_t>(getpid()));
}

bool library_still_open(const std::string& path) {
  // RTLD_NOLOAD returns a handle only if the library is already loaded, and never loads it. The
  // dlclose drops the extra reference that the call took.
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

// With no option and no variable, the default name fails to load. The failure leaves no library
// loaded and the cells unset, so the second creation starts afresh from ORT_DYLIB_PATH.
TEST(VadStartup, MissingDefaultLibraryFailsThenLaterCreationSucceeds) {
  unsetenv("ORT_DYLIB_PATH");
  auto missing = create_silero_vad(config_with_library(std::nullopt));
  ASSERT_FALSE(missing.has_value());
  ASSERT_TRUE(missing.error().is<EngineError::RuntimeInitFailed>());
  EXPECT_TRUE(missing.error().message().starts_with(
      "orvane: failed to initialize ONNX Runtime: failed to load from `libonnxruntime.so`: "))
      << missing.error().message();
  EXPECT_FALSE(ort::runtime_library_loaded());
  expect_cells_unset();

  setenv("ORT_DYLIB_PATH", kRealOrtLibrary.c_str(), 1);
  auto found = create_silero_vad(config_with_library(std::nullopt));
  ASSERT_TRUE(found.has_value()) << found.error().message();
  expect_cells(std::nullopt);
}

TEST(VadStartup, BadLibraryPathsFailWithoutStarting) {
  const std::string not_a_library = ORVANE_SOURCE_DIR "/CMakeLists.txt";
  struct Case {
    std::string path;
    bool path_invalid;  // else a failed load
  };
  // A directory, a missing file and a path with an embedded NUL are all rejected as invalid paths
  // before any load is tried. A file that exists but is no library gets through that check and
  // fails at load time instead.
  const Case cases[] = {
      {ORVANE_SOURCE_DIR "/engine", true},
      {ORVANE_SOURCE_DIR "/no-such-libonnxruntime.so", true},
      {kRealOrtLibrary + std::string(1, '\0') + "x", true},
      {not_a_library, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto result = create_silero_vad(config_with_library(c.path));
    ASSERT_FALSE(result.has_value());
    if (c.path_invalid) {
      EXPECT_TRUE(result.error().is<EngineError::RuntimeLibraryPathInvalid>());
    } else {
      ASSERT_TRUE(result.error().is<EngineError::RuntimeLoadFailed>());
      EXPECT_TRUE(result.error().message().starts_with("orvane: failed to load ONNX Runtime from " +
                                                       not_a_library + ": failed to load from `" +
                                                       not_a_library + "`: "))
          << result.error().message();
    }
    // Every failure kind maps to the same generic status.
    EXPECT_EQ(result.error().status(), Status::GenericFailure);
    expect_cells_unset();
  }
  EXPECT_FALSE(ort::runtime_library_loaded());

  // None of the failures above started the runtime, so a good path still starts it afterwards.
  auto started = create_silero_vad(config_with_library(kRealOrtLibrary));
  ASSERT_TRUE(started.has_value()) << started.error().message();
  expect_cells(kRealOrtLibrary);
}

// The fake library reports version 1.23.2, below the 1.24 minimum. The message names the path, the
// required version and the found version, and the library is closed again.
TEST(VadStartup, TooOldLibraryFailsAndIsClosedAgain) {
  const std::string old = ORVANE_FAKE_ORT_OLD_VERSION;
  auto result = create_silero_vad(config_with_library(old));
  ASSERT_FALSE(result.has_value());
  ASSERT_TRUE(result.error().is<EngineError::RuntimeLoadFailed>());
  const std::string message = result.error().message();
  EXPECT_NE(message.find(old), std::string::npos) << message;
  EXPECT_NE(message.find("1.24 or later"), std::string::npos) << message;
  EXPECT_NE(message.find("`1.23.2`"), std::string::npos) << message;
  EXPECT_FALSE(library_still_open(old));
  expect_cells_unset();

  auto started = create_silero_vad(config_with_library(kRealOrtLibrary));
  ASSERT_TRUE(started.has_value()) << started.error().message();
}

// The fake library exists but hands back no API table. Start-up fails as an init failure rather
// than a load failure, and the library is unloaded.
TEST(VadStartup, NullApiTableFailsAndIsClosedAgain) {
  const std::string null_api = ORVANE_FAKE_ORT_NULL_API;
  setenv("ORT_DYLIB_PATH", null_api.c_str(), 1);
  auto result = create_silero_vad(config_with_library(std::nullopt));
  ASSERT_FALSE(result.has_value());
  ASSERT_TRUE(result.error().is<EngineError::RuntimeInitFailed>());
  EXPECT_TRUE(result.error().message().starts_with(
      "orvane: failed to initialize ONNX Runtime: Failed to initialize ORT API. "))
      << result.error().message();
  EXPECT_FALSE(library_still_open(null_api));
  expect_cells_unset();
}

TEST(VadStartup, RealLibraryReportsASupportedVersion) {
  // Opens the real library directly, without going through start-up, to check that its own version
  // string passes the check and that it serves the API version in use.
  void* library = dlopen(kRealOrtLibrary.c_str(), RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto get_base = reinterpret_cast<ort::GetApiBaseFn>(dlsym(library, "OrtGetApiBase"));
  ASSERT_NE(get_base, nullptr);
  const std::string version = get_base()->GetVersionString();
  EXPECT_TRUE(ort::runtime_version_supported(version)) << version;
  EXPECT_NE(get_base()->GetApi(ort::kApiVersion), nullptr);
  dlclose(library);

  ASSERT_TRUE(init_onnx_runtime(kRealOrtLibrary).has_value());
  EXPECT_TRUE(ort::runtime_library_loaded());
}

// After one successful start, later creations succeed whatever their option or ORT_DYLIB_PATH
// says, even naming a missing file or the too-old fake. The cells keep the first path, and the
// fake is never opened.
TEST(VadStartup, LaterCreationsIgnoreTheirLibraryPath) {
  ASSERT_TRUE(create_silero_vad(config_with_library(kRealOrtLibrary)).has_value());
  for (std::optional<std::string> other :
       {std::optional<std::string>("/no/such/libonnxruntime.so"),
        std::optional<std::string>(ORVANE_FAKE_ORT_OLD_VERSION), std::optional<std::string>()}) {
    setenv("ORT_DYLIB_PATH", "/no/such/dir/libonnxruntime.so", 1);
    auto again = create_silero_vad(config_with_library(other));
    EXPECT_TRUE(again.has_value()) << again.error().message();
  }
  expect_cells(kRealOrtLibrary);
  EXPECT_FALSE(library_still_open(ORVANE_FAKE_ORT_OLD_VERSION));
}

TEST(VadStartup, RelativeNameIsFoundBesideTheExecutable) {
  // Named by pid: another run of this binary at once links beside it too.
  const std::string name = "orvane-test-ort-" + std::to_string(getpid()) + ".so";
  const auto beside = std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
  std::filesystem::remove(beside);
  std::filesystem::create_symlink(kRealOrtLibrary, beside);
  setenv("ORT_DYLIB_PATH", name.c_str(), 1);
  auto result = create_silero_vad(config_with_library(std::nullopt));
  std::filesystem::remove(beside);
  ASSERT_TRUE(result.has_value()) << result.error().message();
}

// The option wins. Next comes ORT_DYLIB_PATH, but only when it is non-empty and readable: an empty
// value or one with an invalid byte falls back to the default. An absolute name is used as given,
// and a relative name with no file beside the executable is returned unchanged.
TEST(VadStartup, LibraryNameFallsBackFromOptionToEnvironmentToDefault) {
  setenv("ORT_DYLIB_PATH", "/from/env.so", 1);
  EXPECT_EQ(ort::library_name_to_load("/given.so"), "/given.so");
  EXPECT_EQ(ort::library_name_to_load(std::nullopt), "/from/env.so");
  setenv("ORT_DYLIB_PATH", "", 1);
  EXPECT_EQ(ort::library_name_to_load(std::nullopt), "libonnxruntime.so");
  setenv("ORT_DYLIB_PATH", "/bad\xff.so", 1);
  EXPECT_EQ(ort::library_name_to_load(std::nullopt), "libonnxruntime.so");
  unsetenv("ORT_DYLIB_PATH");
  EXPECT_EQ(ort::library_name_to_load(std::nullopt), "libonnxruntime.so");
  EXPECT_EQ(ort::resolve_library_name("/abs/lib.so"), "/abs/lib.so");
  EXPECT_EQ(ort::resolve_library_name("not-beside-the-exe.so"), "not-beside-the-exe.so");
}

// Only the field after the first dot is checked. It must be an unsigned decimal of at least 24
// that fits 32 bits, which is why "0.24" and "2.30" pass. A leading '+' is accepted, but '-', a
// space, trailing characters or an empty field fail. 4294967296 overflows 32 bits and fails, while
// 4294967295 passes.
TEST(VadStartup, VersionCheckReadsTheSecondField) {
  struct Case {
    const char* version;
    bool supported;
  };
  const Case cases[] = {
      {"1.24.0", true}, {"1.25.2", true},  {"2.30", true},          {"1.+24", true},
      {"0.24", true},   {"1.23.2", false}, {"1.x", false},          {"1", false},
      {"1.", false},    {"1.+", false},    {"1.-24", false},        {"1.24x.0", false},
      {"", false},      {"1. 24", false},  {"1.4294967296", false}, {"1.4294967295", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ort::runtime_version_supported(c.version), c.supported) << c.version;
  }
}

}  // namespace
}  // namespace orvane
