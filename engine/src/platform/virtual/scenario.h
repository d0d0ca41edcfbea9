// The devices of a virtual audio system, as a scenario file gives them or as a
// test builds them in code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/model/device_description.h"

namespace orvane {

struct SilenceSource {};
struct SineSource {
  double hz;
  double amplitude;
};
struct WavSource {
  std::string path;
  bool loop = false;
};
using InputSource = std::variant<SilenceSource, SineSource, WavSource>;

// A device as the model describes it, with what only a virtual device has.
struct ScenarioDevice : DeviceDescription {
  InputSource source = SilenceSource{};
  std::optional<std::string> record;    // output WAV path
  std::optional<double> lost_after_ms;  // device time after the first stream starts
  // The first host-clock read of a buffer after this much device time fails, once.
  std::optional<double> timebase_fails_after_ms;
};

// Which device is the system default of a direction.
struct FirstOfDirection {};
struct NoDefault {};
using DefaultChoice = std::variant<FirstOfDirection, NoDefault, std::u16string>;

struct Scenario {
  double speed = 1;
  DefaultChoice default_input = FirstOfDirection{};
  DefaultChoice default_output = FirstOfDirection{};
  std::int32_t enumeration_status = 0;  // what reading 'dev#' returns
  std::vector<ScenarioDevice> devices;

  // "Virtual Microphone" and "Virtual Speaker", both defaults, both 48000 Hz.
  static Scenario default_pair();
};

// Why a value cannot stand in a scenario: `what`, about the part `where`
// names below the value ("" for the value itself, "[0]", ".channels").
struct ScenarioFault {
  std::string where;
  std::string what;
};
std::optional<ScenarioFault> stream_fault(const StreamDescription& stream);
std::optional<ScenarioFault> frame_range_fault(const FrameRange& range);
// The first fault of a scenario as one line that names the field
// ("devices[1].bufferFrameSizeRange: ..."), or none.
std::optional<std::string> scenario_fault(const Scenario& scenario);

}  // namespace orvane
