// Any bytes as scenario JSON. The parser gives either a scenario that passes
// the virtual system's own checks, or one line of error text; the virtual
// system built from a parsed scenario lists its devices.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <variant>

#include "device/listing.h"
#include "fuzz_check.h"
#include "platform/core_audio_access.h"
#include "platform/virtual/scenario_json.h"
#include "platform/virtual/virtual_audio_system.h"

namespace orvane {
namespace {

bool has_wav_source(const Scenario& scenario) {
  for (const ScenarioDevice& device : scenario.devices) {
    if (std::holds_alternative<WavSource>(device.source)) return true;
  }
  return false;
}

// Lists the devices as devices() does, every record read from the system.
void list_every_device(const Scenario& scenario) {
  install_core_audio(std::make_shared<VirtualAudioSystem>(scenario, IoClock::HandStepped));
  for (const Direction direction : {Direction::Input, Direction::Output}) {
    auto devices = enumerate_devices(direction);
    if (!devices) continue;
    fuzz::require(devices->size() <= scenario.devices.size(),
                  "a listed device not in the scenario");
    (void)build_device_infos(std::move(*devices), default_device_uid(direction));
  }
  install_core_audio(nullptr);
}

}  // namespace
}  // namespace orvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto scenario = parse_scenario(text);
  if (!scenario) {
    const std::string& error = scenario.error();
    fuzz::require(!error.empty(), "an empty error text");
    fuzz::require(error.find_first_of("\r\n") == std::string::npos, "an error text of two lines");
    return 0;
  }
  fuzz::require(!scenario_fault(*scenario).has_value(), "a parsed scenario the system refuses");
  // A WAV source names any file; reading whatever the fuzzer names is not
  // what this target is about.
  if (!has_wav_source(*scenario)) list_every_device(*scenario);
  return 0;
}
