// Scenarios built in code and a fixture that makes them the process-wide
// audio system for one test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/core_audio_access.h"
#include "platform/virtual/virtual_audio_system.h"

namespace orvane::testing {

inline ScenarioDevice make_device(std::u16string uid, std::u16string name,
                                  std::optional<ScenarioStream> input,
                                  std::optional<ScenarioStream> output = std::nullopt) {
  ScenarioDevice device;
  device.uid = std::move(uid);
  device.name = std::move(name);
  device.input = input;
  device.output = output;
  return device;
}

inline ScenarioDevice mic(std::u16string uid, std::u16string name, std::uint32_t channels = 1) {
  return make_device(std::move(uid), std::move(name), ScenarioStream{channels});
}

inline ScenarioDevice speaker(std::u16string uid, std::u16string name, std::uint32_t channels = 2) {
  return make_device(std::move(uid), std::move(name), std::nullopt, ScenarioStream{channels});
}

inline Scenario scenario_of(std::vector<ScenarioDevice> devices) {
  Scenario scenario;
  scenario.devices = std::move(devices);
  return scenario;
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
