// Scenarios built in code, a fixture that makes them the process-wide audio
// system for one test, and paths for the files they read and record.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/core_audio_access.h"
#include "platform/virtual/virtual_audio_system.h"

namespace orvane::testing {

inline ScenarioDevice make_device(std::u16string uid, std::u16string name,
                                  std::optional<StreamDescription> input,
                                  std::optional<StreamDescription> output = std::nullopt) {
  ScenarioDevice device;
  device.uid = std::move(uid);
  device.name = std::move(name);
  device.input = input;
  device.output = output;
  return device;
}

inline ScenarioDevice mic(std::u16string uid, std::u16string name, std::uint32_t channels = 1) {
  return make_device(std::move(uid), std::move(name), StreamDescription{channels});
}

inline ScenarioDevice speaker(std::u16string uid, std::u16string name, std::uint32_t channels = 2) {
  return make_device(std::move(uid), std::move(name), std::nullopt, StreamDescription{channels});
}

inline Scenario scenario_of(std::vector<ScenarioDevice> devices) {
  Scenario scenario;
  scenario.devices = std::move(devices);
  return scenario;
}

namespace detail {

// A folder of this process's own under ::testing::TempDir() (which honours
// TEST_TMPDIR), made on first use and removed at exit. A death test's child
// that calls exit() runs the destructor too: only the maker removes the folder.
class ProcessTempFolder {
 public:
  ProcessTempFolder() : owner_(::getpid()) {
    std::string pattern = ::testing::TempDir() + "orvane-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror(("orvane tests: mkdtemp " + pattern).c_str());
      std::abort();
    }
    path_ = std::move(pattern);
  }
  ~ProcessTempFolder() {
    if (::getpid() != owner_) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ProcessTempFolder(const ProcessTempFolder&) = delete;
  ProcessTempFolder& operator=(const ProcessTempFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  pid_t owner_;
  std::string path_;
};

}  // namespace detail

// `name` in this process's temporary folder, so that two runs of the test
// binary at once never write over each other's files.
inline std::string temp_path(std::string_view name) {
  static const detail::ProcessTempFolder folder;
  return folder.path() + "/" + std::string(name);
}

class VirtualAudioTest : public ::testing::Test {
 protected:
  std::shared_ptr<VirtualAudioSystem> use(Scenario scenario, IoClock clock = IoClock::Real) {
    auto system = std::make_shared<VirtualAudioSystem>(std::move(scenario), clock);
    install_core_audio(system);
    return system;
  }
  void TearDown() override { install_core_audio(nullptr); }
};

}  // namespace orvane::testing
