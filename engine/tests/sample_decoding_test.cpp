/*
 * Checks the two byte-to-sample decoders by the bit patterns of their output, so +0.0, -0.0 and
 * NaN payloads are compared exactly rather than by float equality. Each table case carries a name
 * that SCOPED_TRACE attaches to any failure. Trailing bytes too few for a whole sample are
 * expected to be dropped in both formats. A separate test walks all 65536 int16 values.
 */
#include "sample_decoding.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

#include "sample_bits.h"
namespace orvane {
namespace {

using testing::bits_of;

using Bytes = std::vector<std::uint8_t>;

// The little-endian bytes of `bits`.
Bytes le32(std::uint32_t bits) {
  // For example 0x40200000 becomes 00 00 20 40, low byte first.
  return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
          static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

// a is taken by value so it can be extended and returned without touching the caller's vector.
Bytes join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct ConversionCase {
  const char* name;
  Bytes bytes;
  std::vector<std::uint32_t> expected_bits;
};

TEST(SampleDecodingTest, Int16) {
  // Int16 values are divided by 32768: 0x8000 is -32768 and gives exactly -1.0, while 0x7FFF gives
  // 32767 / 32768 and never reaches +1.0. Zero is given as a raw pattern to demand +0.0, not -0.0.
  const std::vector<ConversionCase> cases = {
      {"00 80 is -1.0", {0x00, 0x80}, bits_of({-1.0f})},
      {"FF 7F is 32767 / 32768", {0xFF, 0x7F}, bits_of({0.999969482421875f})},
      {"01 00 is 1 / 32768", {0x01, 0x00}, bits_of({0x1p-15f})},
      {"FF FF is -1 / 32768", {0xFF, 0xFF}, bits_of({-0x1p-15f})},
      {"zero is +0.0", {0x00, 0x00}, {0x00000000}},
      {"5 bytes: two samples, the odd byte ignored",
       {0x00, 0x80, 0x01, 0x00, 0x7F},
       bits_of({-1.0f, 0x1p-15f})},
      {"1 byte: none", {0x12}, {}},
      {"no bytes: none", {}, {}},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bits_of(int16_bytes_to_samples(c.bytes)), c.expected_bits);
  }
}

TEST(SampleDecodingTest, Int16EveryValueIsExact) {
  Bytes bytes;
  // Ascending values, each as two little-endian bytes, so sample i should hold (i - 32768) /
  // 32768.
  for (int v = -32768; v <= 32767; ++v) {
    bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  }
  const std::vector<float> samples = int16_bytes_to_samples(bytes);
  ASSERT_EQ(samples.size(), 65536u);
  for (int v = -32768; v <= 32767; ++v) {
    // The float is widened to double; v / 32768 needs at most 16 significant bits, so it is exact
    // in a float and the comparison is exact. ASSERT stops at the first wrong value.
    ASSERT_EQ(samples[static_cast<std::size_t>(v + 32768)], static_cast<double>(v) / 32768.0);
  }
}

TEST(SampleDecodingTest, Float32) {
  const std::uint32_t quiet_nan = 0x7FC12345;  // a payload that must survive
  const std::uint32_t signalling_nan = 0xFF800001;
  const std::uint32_t two_and_a_half = 0x40200000;
  const std::uint32_t infinity = 0x7F800000;
  const std::uint32_t negative_zero = 0x80000000;
  // The expected lists are the input patterns themselves, so any change to a sign, quiet bit or
  // payload fails the case.
  const std::vector<ConversionCase> cases = {
      {"2.5", le32(two_and_a_half), {two_and_a_half}},
      {"NaNs, infinity and -0 bit for bit",
       join(join(le32(quiet_nan), le32(signalling_nan)), join(le32(infinity), le32(negative_zero))),
       {quiet_nan, signalling_nan, infinity, negative_zero}},
      {"3 bytes: none", {0x00, 0x00, 0x20}, {}},
      {"7 bytes: one sample, the last 3 ignored",
       join(le32(two_and_a_half), {0x01, 0x02, 0x03}),
       {two_and_a_half}},
      {"no bytes: none", {}, {}},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bits_of(float32_bytes_to_samples(c.bytes)), c.expected_bits);
  }
}

}  // namespace
}  // namespace orvane
