// The bytes of a capture chunk as JavaScript receives them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

#include "sample_format.h"

namespace orvane {

// One sample as int16, bit for bit as: clamped to [-1, 1] (NaN passes),
// times 32768, truncated toward zero (NaN gives 0), clamped to
// [-32768, 32767]. Inline, so that the chunk loop can vectorize it.
inline std::int16_t sample_to_int16(float sample) {
  // Scaling by a power of two is exact, so clamping the product to
  // [-32768, 32767] gives what clamping the sample to [-1, 1] and the
  // truncated product to 32767 gives. A NaN becomes +0 by masking its bits.
  // Written without branches, so that the chunk loop vectorizes.
  const float scaled = sample * 32768.0f;
  const std::uint32_t keep = 0u - static_cast<std::uint32_t>(scaled == scaled);
  const float number = std::bit_cast<float>(std::bit_cast<std::uint32_t>(scaled) & keep);
  const float clamped = std::min(std::max(number, -32768.0f), 32767.0f);
  return static_cast<std::int16_t>(static_cast<std::int32_t>(clamped));
}

// The samples in format, little-endian: 2 bytes a sample for Int16, the
// float's own 4-byte pattern for Float32 (NaN and infinities unchanged), in
// `into` (its old bytes replaced, its storage reused where it has room). A
// new vector's capacity is exactly its size.
std::vector<std::uint8_t> encode_samples(std::span<const float> samples, SampleFormat format,
                                         std::vector<std::uint8_t> into = {});

}  // namespace orvane
