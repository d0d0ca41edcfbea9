// devices(): default UID, enumeration and records over 64 virtual devices.
// Target: under 1 ms a call.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench_results.h"
#include "bench_table.h"
#include "device/listing.h"
#include "platform/core_audio_access.h"
#include "platform/virtual/virtual_audio_system.h"

namespace orvane {
namespace {

// Builds 64 two-way stereo Float32 devices with UIDs "device-0" to "device-63"; each name is
// widened char by char into a u16string, which keeps these ASCII names intact.
Scenario sixty_four_devices() {
  Scenario scenario;
  for (int i = 0; i < 64; ++i) {
    ScenarioDevice device;
    const std::string uid = "device-" + std::to_string(i);
    device.uid.assign(uid.begin(), uid.end());
    const std::string name = "Virtual Device " + std::to_string(i);
    device.name = std::u16string(name.begin(), name.end());
    // Two-way devices: all 64 are listed in either direction, the worst case.
    device.input = StreamDescription{2, SampleEncoding::Float32};
    device.output = StreamDescription{2, SampleEncoding::Float32};
    scenario.devices.push_back(std::move(device));
  }
  return scenario;
}

// The virtual system is installed before the timed loop, and each iteration repeats the whole
// listing: default UID, then enumeration, then the records built from both.
void list_devices_of(benchmark::State& state, Direction direction) {
  install_core_audio(std::make_shared<VirtualAudioSystem>(sixty_four_devices()));
  std::size_t listed = 0;
  for (auto _ : state) {
    auto default_uid = default_device_uid(direction);
    auto devices = enumerate_devices(direction);
    auto infos = build_device_infos(std::move(devices).value(), std::move(default_uid));
    // Only the last iteration's count survives, reported as the devices counter; it should be 64
    // in either direction because every device has both input and output.
    listed = infos.size();
    benchmark::DoNotOptimize(infos.data());
  }
  state.counters["devices"] = static_cast<double>(listed);
  // Clears the installed system once timing ends, so the next benchmark installs its own.
  install_core_audio(nullptr);
}

void BM_DevicesInput(benchmark::State& state) { list_devices_of(state, Direction::Input); }
void BM_DevicesOutput(benchmark::State& state) { list_devices_of(state, Direction::Output); }

BENCHMARK(BM_DevicesInput)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DevicesOutput)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvane

int main(int argc, char** argv) {
  using namespace orvane::bench;
  const BenchResults results = run_benchmarks(argc, argv);
  for (const auto& [name, figure] :
       {std::pair{"BM_DevicesInput", "engine listing, 64 input devices"},
        std::pair{"BM_DevicesOutput", "engine listing, 64 output devices"}}) {
    const auto micros = results.real_time_us(name);
    // A benchmark that was filtered out or gave no time yields no row.
    if (!micros) continue;
    // The pass flag compares microseconds with 1000, the 1 ms target: 850 us passes, 1200 us
    // fails.
    append_row({"devices_bench", figure, *micros, "us", "", "under 1 ms", *micros < 1000});
  }
}
