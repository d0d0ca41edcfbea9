/*
 * Writes float samples as little-endian bytes into a caller-supplied vector through a per-format
 * encoder. Int16 goes through sample_to_int16 one sample at a time, while float32 is copied as raw
 * bytes on little-endian hosts and swapped word by word elsewhere.
 */
#include "sample_encoding.h"

#include <bit>
#include <cstring>

namespace orvane {

namespace {

template <typename T>
T little_endian(T value) {
  if constexpr (std::endian::native == std::endian::big) return std::byteswap(value);
  return value;
}

void encode_int16(std::span<const float> samples, std::vector<std::uint8_t>& bytes) {
  bytes.resize(samples.size() * sizeof(std::int16_t));
  // Held apart: a store through a byte pointer could otherwise change it.
  std::uint8_t* const out = bytes.data();
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // For example, 0.5 becomes 16384 (0x4000), which is stored as the bytes 00 40.
    const std::int16_t value = little_endian(sample_to_int16(samples[i]));
    std::memcpy(out + i * sizeof value, &value, sizeof value);
  }
}

void encode_float32(std::span<const float> samples, std::vector<std::uint8_t>& bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(samples.data());
    // assign replaces the old contents and reuses the vector's storage when its capacity suffices.
    bytes.assign(first, first + samples.size_bytes());
  } else {
    bytes.resize(samples.size_bytes());
    std::uint8_t* out = bytes.data();
    for (const float sample : samples) {
      const std::uint32_t bits = little_endian(std::bit_cast<std::uint32_t>(sample));
      std::memcpy(out, &bits, sizeof bits);
      out += sizeof bits;
    }
  }
}

}  // namespace

std::vector<std::uint8_t> encode_samples(std::span<const float> samples, SampleFormat format,
                                         std::vector<std::uint8_t> into) {
  if (format == SampleFormat::Float32) {
    encode_float32(samples, into);
  } else {
    // Any format other than Float32 encodes as Int16.
    encode_int16(samples, into);
  }
  return into;
}

}  // namespace orvane
