// Any bytes through the sample conversions both ways: bytes JavaScript
// writes to float samples, and float samples to the bytes a capture chunk
// carries. Lengths follow the whole samples; float32 and int16 bytes come
// back unchanged; every int16 value agrees with a plain reading of the rule.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "fuzz_check.h"
#include "sample_decoding.h"
#include "sample_encoding.h"

namespace orvane {
namespace {

// Clamped to [-1, 1] (NaN passes), times 32768, truncated toward zero (NaN
// gives 0), clamped to [-32768, 32767], written out with branches.
std::int16_t reference_int16(float sample) {
  if (std::isnan(sample)) return 0;
  const float clamped = sample < -1.0f ? -1.0f : (sample > 1.0f ? 1.0f : sample);
  const double scaled = std::trunc(static_cast<double>(clamped) * 32768.0);
  if (scaled > 32767.0) return 32767;
  return static_cast<std::int16_t>(scaled);
}

// memcmp wants real pointers even for no bytes, and an empty vector may have none.
bool same_bytes(const std::vector<std::uint8_t>& got, std::span<const std::uint8_t> bytes) {
  return got.empty() || std::memcmp(got.data(), bytes.data(), got.size()) == 0;
}

std::int16_t int16_at(const std::vector<std::uint8_t>& bytes, std::size_t i) {
  std::uint16_t bits = 0;
  std::memcpy(&bits, bytes.data() + 2 * i, 2);
  if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
  return static_cast<std::int16_t>(bits);
}

void check_float32(std::span<const std::uint8_t> bytes) {
  const std::vector<float> samples = float32_bytes_to_samples(bytes);
  fuzz::require(samples.size() == bytes.size() / 4, "float32: not one sample per 4 bytes");
  const std::vector<std::uint8_t> again = encode_samples(samples, SampleFormat::Float32);
  fuzz::require(again.size() == samples.size() * 4 && again.capacity() == again.size(),
                "float32: encoded size");
  fuzz::require(same_bytes(again, bytes), "float32: bytes not unchanged through samples and back");

  const std::vector<std::uint8_t> as_int16 = encode_samples(samples, SampleFormat::Int16);
  fuzz::require(as_int16.size() == samples.size() * 2 && as_int16.capacity() == as_int16.size(),
                "int16 from float: encoded size");
  for (std::size_t i = 0; i < samples.size(); ++i) {
    fuzz::require(int16_at(as_int16, i) == reference_int16(samples[i]),
                  "int16 from float: value differs from the rule");
  }
}

void check_int16(std::span<const std::uint8_t> bytes) {
  const std::vector<float> samples = int16_bytes_to_samples(bytes);
  fuzz::require(samples.size() == bytes.size() / 2, "int16: not one sample per 2 bytes");
  for (const float sample : samples) {
    fuzz::require(sample >= -1.0f && sample < 1.0f, "int16: sample outside [-1, 1)");
    fuzz::require(sample * 32768.0f == std::trunc(sample * 32768.0f), "int16: not v / 32768");
  }
  const std::vector<std::uint8_t> again = encode_samples(samples, SampleFormat::Int16);
  fuzz::require(again.size() == samples.size() * 2, "int16: encoded size");
  fuzz::require(same_bytes(again, bytes), "int16: bytes not unchanged through samples and back");
}

}  // namespace
}  // namespace orvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  orvane::check_float32(bytes);
  orvane::check_int16(bytes);
  // Misaligned starts: the conversions may not assume aligned input.
  if (size > 1) {
    orvane::check_float32(bytes.subspan(1));
    orvane::check_int16(bytes.subspan(1));
  }
  return 0;
}
