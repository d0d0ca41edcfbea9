/*
 * Builds the virtual audio system from a scenario. prepare checks the scenario and decodes every
 * WAV source up front; if either step fails it prints one line on standard error and goes on with
 * an empty scenario. The constructor then adds one model device per scenario entry and moves each
 * entry and its decoded WAV into a DeviceExtras at the same index. It sets the default devices
 * last. from_environment chooses the scenario from ORVANE_VIRTUAL_AUDIO.
 */
#include "platform/virtual/virtual_audio_system.h"

#include <cstdlib>
#include <expected>
#include <string>

#include "platform/virtual/scenario_json.h"
#include "stderr_line.h"

namespace orvane {

namespace {

// A u16string choice picks the device whose uid matches, and NoDefault picks none. Any other
// choice picks the first device with the wanted direction: for devices [output-only, input], an
// input default gives index 1.
std::optional<std::size_t> choose_default(const Scenario& scenario, const DefaultChoice& choice,
                                          bool input) {
  if (std::holds_alternative<NoDefault>(choice)) return std::nullopt;
  for (std::size_t i = 0; i < scenario.devices.size(); ++i) {
    const ScenarioDevice& device = scenario.devices[i];
    if (const auto* uid = std::get_if<std::u16string>(&choice)) {
      if (device.uid == *uid) return i;
    } else if (input ? device.input.has_value() : device.output.has_value()) {
      return i;
    }
  }
  return std::nullopt;
}

// A scenario that cannot be run is refused like a malformed scenario file:
// one line on standard error and no devices.
void refuse(const std::string& fault) {
  write_stderr_line("orvane: invalid virtual audio scenario, no audio devices: ", fault);
}

Scenario runnable(Scenario scenario) {
  const auto fault = scenario_fault(scenario);
  if (!fault) return scenario;
  refuse(*fault);
  return Scenario{};
}

// The decoded WAV of each device's source (null for the other sources), read
// once, before any stream runs.
std::expected<std::vector<std::shared_ptr<const WavAudio>>, std::string> decode_sources(
    const Scenario& scenario) {
  // One slot per device, so the constructor can index it in step with scenario.devices; non-WAV
  // sources stay null.
  std::vector<std::shared_ptr<const WavAudio>> decoded(scenario.devices.size());
  for (std::size_t i = 0; i < scenario.devices.size(); ++i) {
    const auto* wav = std::get_if<WavSource>(&scenario.devices[i].source);
    if (wav == nullptr) continue;
    auto audio = read_wav(wav->path);
    if (!audio)
      return std::unexpected("devices[" + std::to_string(i) + "].source.wav: " + audio.error());
    decoded[i] = std::make_shared<const WavAudio>(std::move(*audio));
  }
  return decoded;
}

}  // namespace

VirtualAudioSystem::Prepared VirtualAudioSystem::prepare(Scenario given) {
  // Speed is read from `given` before it is moved on the next line, so a refused scenario still
  // keeps its speed. A speed of zero or less becomes 1.
  Prepared prepared{Scenario{}, {}, given.speed > 0 ? given.speed : 1};
  Scenario scenario = runnable(std::move(given));
  auto sources = decode_sources(scenario);
  if (!sources) {
    refuse(sources.error());
    return prepared;
  }
  prepared.scenario = std::move(scenario);
  prepared.wavs = std::move(*sources);
  return prepared;
}

VirtualAudioSystem::VirtualAudioSystem(Scenario given, IoClock clock)
    : VirtualAudioSystem(prepare(std::move(given)), clock) {}

VirtualAudioSystem::VirtualAudioSystem(Prepared prepared, IoClock clock)
    : AudioModel(prepared.scenario.enumeration_status), clock_(clock), speed_(prepared.speed) {
  Scenario& scenario = prepared.scenario;
  std::vector<std::shared_ptr<const WavAudio>>& wavs = prepared.wavs;
  // Defaults are chosen before the loop below moves each entry out of `scenario`, because the uid
  // comparison needs the entries intact.
  const auto default_input = choose_default(scenario, scenario.default_input, true);
  const auto default_output = choose_default(scenario, scenario.default_output, false);
  extras_.reserve(scenario.devices.size());
  for (std::size_t i = 0; i < scenario.devices.size(); ++i) {
    ScenarioDevice& entry = scenario.devices[i];
    add_device(entry);
    auto extras = std::make_unique<DeviceExtras>();
    extras->entry = std::move(entry);
    // prepare leaves `wavs` and the devices the same length, including both empty on refusal.
    extras->wav = wavs[i];
    extras_.push_back(std::move(extras));
  }
  // device_id maps the chosen scenario index to its device id.
  if (default_input) set_default_device(Direction::Input, device_id(*default_input));
  if (default_output) set_default_device(Direction::Output, device_id(*default_output));
}

VirtualAudioSystem::~VirtualAudioSystem() { dispose_units(); }

std::shared_ptr<VirtualAudioSystem> VirtualAudioSystem::from_environment() {
  const char* value = std::getenv("ORVANE_VIRTUAL_AUDIO");
  // Unset and empty are treated alike.
  if (value == nullptr || *value == '\0') {
    return std::make_shared<VirtualAudioSystem>(Scenario::default_pair());
  }
  auto scenario = load_scenario(value);
  if (!scenario) {
    write_stderr_line("orvane: invalid ORVANE_VIRTUAL_AUDIO scenario, no audio devices: ",
                      scenario.error());
    return std::make_shared<VirtualAudioSystem>(Scenario{});
  }
  return std::make_shared<VirtualAudioSystem>(std::move(*scenario));
}

}  // namespace orvane
