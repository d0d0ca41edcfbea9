// The bytes of the delivered chunks: int16 conversion and float32 copies.
#include "sample_encoding.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace orvane {
namespace {

// Each case is checked both through sample_to_int16 and through encode_samples, whose bytes are
// decoded back at the same index. Out-of-range inputs clamp, NaN of either sign gives 0, and
// scaling by 32768 truncates toward zero: 0.00001 gives 0.33, so 0; -0.99999 gives -32767.67, so
// -32767; 1.0 gives 32768, clamped to 32767.
TEST(SampleEncoding, Int16ConversionTable) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float sample;
    std::int16_t value;
  };
  const Case cases[] = {
      {2.0f, 32767},     {inf, 32767},        {-3.0f, -32768},     {-inf, -32768},
      {nan, 0},          {-nan, 0},           {0.00001f, 0},       {-0.00001f, 0},
      {1.0f / 32768, 1}, {-1.0f / 32768, -1}, {1.0f, 32767},       {-1.0f, -32768},
      {0.5f, 16384},     {-0.99999f, -32767}, {0.99999f, 32767},   {0.0f, 0},
      {-0.0f, 0},        {1.5f / 32768, 1},   {-1.5f / 32768, -1}, {32767.0f / 32768, 32767},
  };
  std::vector<float> samples;
  for (const Case& c : cases) {
    EXPECT_EQ(sample_to_int16(c.sample), c.value) << c.sample;
    samples.push_back(c.sample);
  }
  const auto bytes = encode_samples(samples, SampleFormat::Int16);
  ASSERT_EQ(bytes.size(), samples.size() * 2);
  // Capacity equal to size shows the encoder reserves exactly the bytes it writes.
  EXPECT_EQ(bytes.capacity(), bytes.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Little-endian, whatever the host.
    const auto value = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    EXPECT_EQ(value, cases[i].value) << cases[i].sample;
  }
}

// The conversion's four steps as they read, for comparison with the
// branch-free form the encoder uses.
std::int16_t int16_by_the_steps(float x) {
  // NaN fails both comparisons, so it passes the clamps unchanged and is caught after the
  // multiply.
  if (x < -1.0f) x = -1.0f;
  if (x > 1.0f) x = 1.0f;
  const float product = x * 32768.0f;
  std::int32_t value = std::isnan(product) ? 0 : static_cast<std::int32_t>(product);
  if (value < -32768) value = -32768;
  // After clamping the product lies in [-32768, 32768]; only +1.0 reaches 32768, one past the
  // int16 maximum.
  if (value > 32767) value = 32767;
  return static_cast<std::int16_t>(value);
}

TEST(SampleEncoding, Int16MatchesTheStepsAcrossTheFloats) {
  // Every 997th bit pattern: both signs, subnormals, the whole range near
  // full scale, infinities and NaNs with many payloads.
  std::vector<float> samples;
  // A 64-bit counter lets the loop step past 0xFFFFFFFF and stop; a 32-bit one would wrap round
  // and never end. This adds about 4.3 million samples.
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 997) {
    samples.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
  }
  for (float near : {1.0f, -1.0f, 32767.0f / 32768, -32767.0f / 32768}) {
    for (int step = -64; step <= 64; ++step) {
      // Adding step to the bit pattern moves to neighbouring floats: 64 representable values
      // either side of each anchor, where rounding and clamping decide between adjacent results.
      samples.push_back(std::bit_cast<float>(std::bit_cast<std::uint32_t>(near) + step));
    }
  }
  const auto bytes = encode_samples(samples, SampleFormat::Int16);
  ASSERT_EQ(bytes.size(), samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto value = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    // The hex pattern of the first failing sample is printed, and ASSERT stops there.
    ASSERT_EQ(value, int16_by_the_steps(samples[i]))
        << "bits " << std::hex << std::bit_cast<std::uint32_t>(samples[i]);
  }
}

TEST(SampleEncoding, Int16BytesOfTheFullScaleValues) {
  // Expected bytes: 32767 as FF 7F, -32768 as 00 80, 16384 as 00 40, and -32767 (0x8001) as 01 80.
  const std::vector<float> samples{1.0f, -1.0f, 0.5f, -0.99999f};
  EXPECT_EQ(encode_samples(samples, SampleFormat::Int16),
            (std::vector<std::uint8_t>{0xFF, 0x7F, 0x00, 0x80, 0x00, 0x40, 0x01, 0x80}));
}

TEST(SampleEncoding, Float32CopiesEveryBitPattern) {
  const std::uint32_t patterns[] = {
      0x3F800000,  // 1.0
      0xC0400000,  // -3.0
      0x7F800000,  // +inf
      0x7FC00000,  // quiet NaN
      0xFFC01234,  // negative NaN with a payload
      0x7FA00001,  // signalling NaN
      0x00000001,  // smallest subnormal
      0x80000000,  // -0.0
  };
  std::vector<float> samples;
  for (std::uint32_t bits : patterns) samples.push_back(std::bit_cast<float>(bits));
  const auto bytes = encode_samples(samples, SampleFormat::Float32);
  ASSERT_EQ(bytes.size(), samples.size() * 4);
  EXPECT_EQ(bytes.capacity(), bytes.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The top byte is widened to uint32 first: promoted to int instead, a byte of 0x80 or more
    // shifted left by 24 would exceed int's range.
    const std::uint32_t bits = bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 |
                               static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24;
    EXPECT_EQ(bits, patterns[i]) << i;
  }
}

// An empty input must give an empty vector in both formats.
TEST(SampleEncoding, NoSamplesGiveNoBytes) {
  for (SampleFormat format : {SampleFormat::Int16, SampleFormat::Float32}) {
    EXPECT_TRUE(encode_samples({}, format).empty());
  }
}

}  // namespace
}  // namespace orvane
