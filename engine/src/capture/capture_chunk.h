// One message on the capture road's chunk channel.
#pragma once

#include <vector>

namespace orvane {

struct CaptureChunk {
  // The interleaved samples of one delivered device buffer, channel 0 first
  // in each frame; may be empty.
  std::vector<float> samples;
};

}  // namespace orvane
