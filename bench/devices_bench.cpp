// devices(): default UID, enumeration and records over 64 virtual devices.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "device/listing.h"
#include "platform/core_audio_access.h"
#include "platform/virtual/virtual_audio_system.h"

namespace orvane {
namespace {

Scenario sixty_four_devices() {
  Scenario scenario;
  for (int i = 0; i < 64; ++i) {
    ScenarioDevice device;
    const std::string uid = "device-" + std::to_string(i);
    device.uid.assign(uid.begin(), uid.end());
    const std::string name = "Virtual Device " + std::to_string(i);
    device.name = std::u16string(name.begin(), name.end());
    // Two-way devices: all 64 are listed in either direction, the worst case.
    device.input = ScenarioStream{2, SampleEncoding::Float32};
    device.output = ScenarioStream{2, SampleEncoding::Float32};
    scenario.devices.push_back(std::move(device));
  }
  return scenario;
}

void list_devices_of(benchmark::State& state, Direction direction) {
  install_core_audio(std::make_shared<VirtualAudioSystem>(sixty_four_devices()));
  std::size_t listed = 0;
  for (auto _ : state) {
    auto default_uid = default_device_uid(direction);
    auto devices = enumerate_devices(direction);
    auto infos = build_device_infos(std::move(devices).value(), std::move(default_uid));
    listed = infos.size();
    benchmark::DoNotOptimize(infos.data());
  }
  state.counters["devices"] = static_cast<double>(listed);
  install_core_audio(nullptr);
}

void BM_DevicesInput(benchmark::State& state) { list_devices_of(state, Direction::Input); }
void BM_DevicesOutput(benchmark::State& state) { list_devices_of(state, Direction::Output); }

BENCHMARK(BM_DevicesInput)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DevicesOutput)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane
