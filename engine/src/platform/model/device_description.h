// One device of the audio model as its source describes it: a scenario
// entry, or a sink or source of the sound server. Texts are UTF-16, as the
// platform's strings are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane {

enum class SampleEncoding { Float32, Int16, Int24 };

// The current stream format of one direction of a device.
struct StreamDescription {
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

struct DeviceDescription {
  std::u16string uid;
  std::optional<std::u16string> name;  // none: the UID
  std::optional<StreamDescription> input;
  std::optional<StreamDescription> output;
  double nominal_rate = 48000;
  // The rate of the current stream format when the device's streams do not
  // follow its nominal rate (a server that resamples every stream); none:
  // the nominal rate, switches included.
  std::optional<double> format_rate;
  std::vector<RateRange> available_rates = {{8000, 192000}};
  FrameRange buffer_frame_size_range = {15, 4096};
  bool confirms_rate_change = true;
  UnreadableProperties unreadable;

  const std::u16string& display_name() const { return name ? *name : uid; }
};

std::uint32_t bits_per_sample(SampleEncoding encoding);
// Bytes of one frame of `stream`; wider than 32 bits for a very wide stream.
std::uint64_t frame_bytes(const StreamDescription& stream);

}  // namespace orvane
