// The devices of a virtual audio system, as a scenario file gives them or as a
// test builds them in code. Texts are UTF-16, as the platform's strings are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvane {

enum class SampleEncoding { Float32, Int16, Int24 };

// The current stream format of one direction of a device.
struct ScenarioStream {
  std::uint32_t channels = 1;
  SampleEncoding format = SampleEncoding::Float32;
};

struct RateRange {
  double minimum;
  double maximum;
};

struct FrameRange {
  std::uint32_t minimum;
  std::uint32_t maximum;
};

// Properties whose read fails, for fault injection.
struct UnreadableProperties {
  bool name = false;
  bool uid = false;
  bool format = false;
  bool rates = false;
  bool buffer_frame_size_range = false;
};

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

struct ScenarioDevice {
  std::u16string uid;
  std::optional<std::u16string> name;  // none: the UID
  std::optional<ScenarioStream> input;
  std::optional<ScenarioStream> output;
  double nominal_rate = 48000;
  std::vector<RateRange> available_rates = {{8000, 192000}};
  FrameRange buffer_frame_size_range = {15, 4096};
  bool confirms_rate_change = true;
  UnreadableProperties unreadable;
  InputSource source = SilenceSource{};
  std::optional<std::string> record;    // output WAV path
  std::optional<double> lost_after_ms;  // device time after the first stream starts
  // The first host-clock read of a buffer after this much device time fails, once.
  std::optional<double> timebase_fails_after_ms;

  const std::u16string& display_name() const { return name ? *name : uid; }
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

std::uint32_t bits_per_sample(SampleEncoding encoding);
// Bytes of one frame of `stream`; wider than 32 bits for a very wide stream.
std::uint64_t frame_bytes(const ScenarioStream& stream);

// Why a value cannot stand in a scenario: `what`, about the part `where`
// names below the value ("" for the value itself, "[0]", ".channels").
struct ScenarioFault {
  std::string where;
  std::string what;
};
std::optional<ScenarioFault> stream_fault(const ScenarioStream& stream);
std::optional<ScenarioFault> frame_range_fault(const FrameRange& range);
// The first fault of a scenario as one line that names the field
// ("devices[1].bufferFrameSizeRange: ..."), or none.
std::optional<std::string> scenario_fault(const Scenario& scenario);

}  // namespace orvane
