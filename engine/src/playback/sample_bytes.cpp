/*
 * Turns little-endian byte runs into float samples, ignoring trailing bytes that make no whole
 * sample, so 6 bytes give one float32 or three int16 samples. Float32 is copied whole on
 * little-endian hosts and assembled byte by byte elsewhere, and int16 values are scaled by 2^-15.
 */
#include "playback/sample_bytes.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace orvane {

std::vector<float> float32_bytes_to_samples(std::span<const std::uint8_t> bytes) {
  std::vector<float> samples(bytes.size() / sizeof(float));
  if constexpr (std::endian::native == std::endian::little) {
    // Skipped when no sample fits, so memcpy is never handed the data pointer of an empty vector
    // or span.
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  } else {
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const std::uint8_t* b = bytes.data() + i * 4;
      const auto bits = static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                        static_cast<std::uint32_t>(b[2]) << 16 |
                        static_cast<std::uint32_t>(b[3]) << 24;
      samples[i] = std::bit_cast<float>(bits);
    }
  }
  return samples;
}

std::vector<float> int16_bytes_to_samples(std::span<const std::uint8_t> bytes) {
  std::vector<float> samples(bytes.size() / sizeof(std::int16_t));
  const std::uint8_t* b = bytes.data();
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto value = static_cast<std::int16_t>(b[2 * i] | b[2 * i + 1] << 8);
    samples[i] = static_cast<float>(value) * 0x1p-15f;
  }
  return samples;
}

}  // namespace orvane
