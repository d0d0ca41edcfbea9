/*
 * Builds and checks scenarios in code. default_pair gives the two-device scenario used when none
 * is supplied. The fault checks report a problem as a ScenarioFault with a relative `where`, so
 * the same checks can serve a JSON reader and scenario_fault, which each add their own field path
 * in front.
 */
#include "platform/virtual/scenario.h"

#include <limits>

namespace orvane {

Scenario Scenario::default_pair() {
  Scenario scenario;
  ScenarioDevice microphone;
  microphone.uid = u"virtual-microphone";
  microphone.name = u"Virtual Microphone";
  microphone.input = StreamDescription{1, SampleEncoding::Float32};
  ScenarioDevice speaker;
  speaker.uid = u"virtual-speaker";
  speaker.name = u"Virtual Speaker";
  speaker.output = StreamDescription{2, SampleEncoding::Float32};
  // The microphone comes first and the speaker second, so FirstOfDirection picks them as the
  // defaults.
  scenario.devices = {std::move(microphone), std::move(speaker)};
  return scenario;
}

// Returns the first fault of one stream, or none.
std::optional<ScenarioFault> stream_fault(const StreamDescription& stream) {
  // The stream format's byte counts are 32-bit.
  if (frame_bytes(stream) > std::numeric_limits<std::uint32_t>::max()) {
    return ScenarioFault{".channels",
                         "too many for the format: a frame must fit in 4294967295 bytes"};
  }
  return std::nullopt;
}

std::optional<ScenarioFault> frame_range_fault(const FrameRange& range) {
  // The "[0]" here names the minimum. The "" on the next check names the range itself.
  if (range.minimum == 0) return ScenarioFault{"[0]", "must be at least 1"};
  if (range.minimum > range.maximum) return ScenarioFault{"", "min must not exceed max"};
  return std::nullopt;
}

// Checks devices in order and each device's input, output and then buffer range, returning at the
// first fault. For example, device 1 with range {0, 4} gives "devices[1].bufferFrameSizeRange[0]:
// must be at least 1".
std::optional<std::string> scenario_fault(const Scenario& scenario) {
  const auto text = [](const std::string& path, const ScenarioFault& fault) {
    return path + fault.where + ": " + fault.what;
  };
  for (std::size_t i = 0; i < scenario.devices.size(); ++i) {
    const ScenarioDevice& device = scenario.devices[i];
    const std::string path = "devices[" + std::to_string(i) + "]";
    for (const auto& [name, stream] :
         {std::pair{".input", &device.input}, {".output", &device.output}}) {
      // A device without this direction has nothing to check.
      if (!*stream) continue;
      if (auto fault = stream_fault(**stream)) return text(path + name, *fault);
    }
    if (auto fault = frame_range_fault(device.buffer_frame_size_range)) {
      return text(path + ".bufferFrameSizeRange", *fault);
    }
  }
  return std::nullopt;
}

}  // namespace orvane
