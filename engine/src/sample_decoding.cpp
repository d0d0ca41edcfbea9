/*
 * Decodes little-endian float32 or int16 bytes into float samples along one shared path.
 * decode_all sizes the output from the byte count and builds the vector from a pair of
 * SampleReader iterators, each of which runs a per-format decoder on the bytes it points at. The
 * decoders load their integer through load_little_endian, so the same code serves either host byte
 * order.
 */
#include "sample_decoding.h"

#include <bit>
#include <compare>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace orvane {
namespace {

// memcpy reads from any byte address, so `bytes` need not be aligned for T. On a big-endian host
// the loaded value is then swapped into host order.
template <typename T>
T load_little_endian(const std::uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
  return value;
}

float decode_float32(const std::uint8_t* bytes) {
  return std::bit_cast<float>(load_little_endian<std::uint32_t>(bytes));
}

float decode_int16(const std::uint8_t* bytes) {
  // The unsigned value converts to int16 by wrapping: bytes 00 80 load as 0x8000 and give -32768,
  // hence -1.0, while bytes FF 7F give 32767, just under 1.0.
  const auto value = static_cast<std::int16_t>(load_little_endian<std::uint16_t>(bytes));
  return static_cast<float>(value) * 0x1p-15f;  // exactly value / 32768
}

// Walks a byte run one sample of `Width` bytes at a time and yields it
// decoded. It claims random access, though it yields values, so that the
// vector's range constructor sizes the vector once and writes each sample
// once: no zero fill ahead of the conversion.
template <std::size_t Width, float (*Decode)(const std::uint8_t*)>
class SampleReader {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = float;
  using difference_type = std::ptrdiff_t;
  using pointer = const float*;
  using reference = float;

  SampleReader() = default;
  explicit SampleReader(const std::uint8_t* at) : at_(at) {}

  float operator*() const { return Decode(at_); }
  float operator[](difference_type n) const { return Decode(at_ + n * Width); }

  SampleReader& operator++() { return *this += 1; }
  SampleReader operator++(int) {
    SampleReader before = *this;
    ++*this;
    return before;
  }
  SampleReader& operator--() { return *this -= 1; }
  SampleReader operator--(int) {
    SampleReader before = *this;
    --*this;
    return before;
  }
  SampleReader& operator+=(difference_type n) {
    at_ += n * static_cast<difference_type>(Width);
    return *this;
  }
  SampleReader& operator-=(difference_type n) { return *this += -n; }
  friend SampleReader operator+(SampleReader it, difference_type n) { return it += n; }
  friend SampleReader operator+(difference_type n, SampleReader it) { return it += n; }
  friend SampleReader operator-(SampleReader it, difference_type n) { return it -= n; }
  // The byte distance divided by Width, so two readers 8 bytes apart at Width 4 are 2 samples
  // apart. It only has meaning for readers over the same run.
  friend difference_type operator-(const SampleReader& a, const SampleReader& b) {
    return (a.at_ - b.at_) / static_cast<difference_type>(Width);
  }
  friend bool operator==(const SampleReader& a, const SampleReader& b) = default;
  friend auto operator<=>(const SampleReader& a, const SampleReader& b) = default;

 private:
  const std::uint8_t* at_ = nullptr;
};

template <std::size_t Width, float (*Decode)(const std::uint8_t*)>
std::vector<float> decode_all(std::span<const std::uint8_t> bytes) {
  using Reader = SampleReader<Width, Decode>;
  const std::size_t count = bytes.size() / Width;  // trailing bytes form no sample
  // With 7 bytes at Width 4, count is 1 and the end reader stops at byte 4, so one sample is
  // decoded. An empty span gives an empty vector.
  return std::vector<float>(Reader(bytes.data()), Reader(bytes.data() + count * Width));
}

}  // namespace

std::vector<float> float32_bytes_to_samples(std::span<const std::uint8_t> bytes) {
  return decode_all<4, decode_float32>(bytes);
}

std::vector<float> int16_bytes_to_samples(std::span<const std::uint8_t> bytes) {
  return decode_all<2, decode_int16>(bytes);
}

std::vector<float> decode_samples(std::span<const std::uint8_t> bytes, SampleFormat format) {
  // Any format other than Float32 decodes as Int16.
  return format == SampleFormat::Float32 ? float32_bytes_to_samples(bytes)
                                         : int16_bytes_to_samples(bytes);
}

}  // namespace orvane
