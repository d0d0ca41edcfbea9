// Samples as their bit patterns, for comparisons that must be bit for bit
// (NaN payloads, -0.0) and that print readably when they fail.
#pragma once

#include <bit>
#include <cstdint>
#include <vector>

namespace orvane::testing {

inline std::vector<std::uint32_t> bits_of(const std::vector<float>& samples) {
  std::vector<std::uint32_t> bits;
  bits.reserve(samples.size());
  for (float sample : samples) bits.push_back(std::bit_cast<std::uint32_t>(sample));
  return bits;
}

}  // namespace orvane::testing
