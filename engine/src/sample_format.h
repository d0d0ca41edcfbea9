// The encoding of the samples exchanged with JavaScript.
#pragma once

#include <cstdint>

namespace orvane {

enum class SampleFormat : std::uint8_t {
  Int16 = 0,    // little-endian signed 16-bit, full scale 32768; "int16"
  Float32 = 1,  // little-endian IEEE single; "float32"
};

}  // namespace orvane
