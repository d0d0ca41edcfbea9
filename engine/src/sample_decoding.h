// The samples of the bytes that JavaScript writes for playback: the twin of
// sample_encoding.h. Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sample_format.h"

namespace orvane {

// Little-endian IEEE singles, copied bit for bit (NaN and infinities
// unchanged). The last 1 to 3 bytes, when they form no sample, are ignored.
std::vector<float> float32_bytes_to_samples(std::span<const std::uint8_t> bytes);

// Little-endian signed 16-bit integers v, each giving v / 32768 exactly. A
// trailing odd byte is ignored.
std::vector<float> int16_bytes_to_samples(std::span<const std::uint8_t> bytes);

// One of the two by `format`.
std::vector<float> decode_samples(std::span<const std::uint8_t> bytes, SampleFormat format);

}  // namespace orvane
