/*
 * Reads WAV files into interleaved floats and writes 32-bit float WAV recordings. read_wav loads
 * the whole file and walks its RIFF chunks from offset 12, keeping the latest fmt chunk. It
 * converts the first data chunk it finds. WavRecorder writes a zero-size header at creation and
 * appends raw floats through a 64 KiB stdio buffer of its own. At each flush and on destruction it
 * rewrites the header and then returns to the end of the file, so later writes keep appending.
 */
#include "platform/virtual/wav_file.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace orvane {

namespace {

// read_le and put_le copy raw host bytes, which matches WAV byte order only on a little-endian
// host.
static_assert(std::endian::native == std::endian::little, "WAV data is little-endian");

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// 12 for RIFF/WAVE, 8+18 for fmt, 8+4 for fact and 8 for the data header: 58 bytes before the
// samples.
constexpr std::size_t kHeaderBytes = 58;  // RIFF, fmt (18 bytes), fact, data headers
constexpr std::size_t kStreamBuffer = 1 << 16;

// No bounds check; each caller first makes sure that at + sizeof(T) bytes exist.
template <typename T>
T read_le(const std::string& bytes, std::size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

template <typename T>
void put_le(std::string& out, T value) {
  char raw[sizeof value];
  std::memcpy(raw, &value, sizeof value);
  out.append(raw, sizeof value);
}

}  // namespace

std::expected<WavAudio, std::string> read_wav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + path + ": " + std::strerror(errno));
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto bad = [&](const std::string& what) {
    return std::unexpected(path + ": not a usable WAV file: " + what);
  };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    return bad("no RIFF/WAVE header");
  }
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  bool have_format = false;
  // Stops when fewer than 8 bytes remain for a chunk header.
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::uint32_t size = read_le<std::uint32_t>(bytes, at + 4);
    const std::size_t body = at + 8;
    // A chunk claiming more than the file holds is clamped to what is left, so a truncated data
    // chunk yields the samples present.
    const std::size_t available = std::min<std::size_t>(size, bytes.size() - body);
    if (id == "fmt ") {
      if (available < 16) return bad("short fmt chunk");
      format = read_le<std::uint16_t>(bytes, body);
      channels = read_le<std::uint16_t>(bytes, body + 2);
      rate = read_le<std::uint32_t>(bytes, body + 4);
      bits = read_le<std::uint16_t>(bytes, body + 14);
      // For the extensible format, the first two bytes of the sub-format GUID at body + 24 carry
      // the real format code, which needs 26 body bytes.
      if (format == kFormatExtensible && available >= 26) {
        format = read_le<std::uint16_t>(bytes, body + 24);  // the sub-format's first field
      }
      have_format = true;
    } else if (id == "data") {
      if (!have_format) return bad("data before fmt");
      if (channels == 0) return bad("no channels");
      const bool pcm16 = format == kFormatPcm && bits == 16;
      const bool float32 = format == kFormatFloat && bits == 32;
      if (!pcm16 && !float32) return bad("only 16-bit PCM and 32-bit float are played");
      WavAudio audio{channels, rate, {}};
      const std::size_t width = bits / 8;
      // Rounds down to whole frames. For example, 2 channels of 16-bit data with 10 bytes
      // available give 10/2 = 5 samples, then 5/2 = 2 frames, so 4 samples.
      const std::size_t count = available / width / channels * channels;
      audio.samples.resize(count);
      for (std::size_t i = 0; i < count; ++i) {
        // Dividing by 32768 maps -32768 to -1.0 and 32767 to just under 1.0.
        audio.samples[i] = pcm16 ? float(read_le<std::int16_t>(bytes, body + i * 2)) / 32768.0f
                                 : read_le<float>(bytes, body + i * 4);
      }
      return audio;
    }
    // An odd size such as 5 moves the next chunk to body + 6.
    at = body + size + (size & 1);  // chunks are padded to even sizes
  }
  return bad("no data chunk");
}

// ---- recording ----------------------------------------------------------------

std::expected<WavRecorder, std::string> WavRecorder::create(const std::string& path,
                                                            std::uint32_t channels,
                                                            std::uint32_t sample_rate) {
  std::unique_ptr<std::FILE, Closer> file(std::fopen(path.c_str(), "wb"));
  if (!file) return std::unexpected("cannot write " + path + ": " + std::strerror(errno));
  WavRecorder recorder(std::move(file), channels, sample_rate);
  // The placeholder header gives the file its layout from the start; samples then follow at byte
  // 58.
  recorder.write_header();
  return recorder;
}

WavRecorder::WavRecorder(std::unique_ptr<std::FILE, Closer> file, std::uint32_t channels,
                         std::uint32_t sample_rate)
    : file_(std::move(file)),
      buffer_(new char[kStreamBuffer]),
      channels_(channels),
      sample_rate_(sample_rate) {
  // setvbuf must come before any other I/O on the stream.
  std::setvbuf(file_.get(), buffer_.get(), _IOFBF, kStreamBuffer);
}

WavRecorder::~WavRecorder() {
  // A moved-from recorder has no file and skips the flush.
  if (file_) flush();
}

void WavRecorder::write(const float* samples, std::size_t count) {
  // Counts only the samples fwrite reports as written, so the header matches the data actually in
  // the file.
  samples_written_ += std::fwrite(samples, sizeof(float), count, file_.get());
}

void WavRecorder::flush() {
  // Remembers the end position before the header rewrite seeks to 0, then seeks back to it so the
  // next write appends.
  const long end = std::ftell(file_.get());
  write_header();
  if (end > 0) std::fseek(file_.get(), end, SEEK_SET);
  std::fflush(file_.get());
}

void WavRecorder::write_header() {
  const std::uint64_t data_bytes = samples_written_ * sizeof(float);
  // RIFF size fields are 32-bit, so both sizes are capped; the RIFF size is the data bytes plus
  // 50.
  const auto riff = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      data_bytes + kHeaderBytes - 8, std::numeric_limits<std::uint32_t>::max()));
  const auto data = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(data_bytes, std::numeric_limits<std::uint32_t>::max()));
  std::string header;
  header.reserve(kHeaderBytes);
  header += "RIFF";
  put_le(header, riff);
  header += "WAVEfmt ";
  put_le(header, std::uint32_t{18});
  put_le(header, kFormatFloat);
  put_le(header, static_cast<std::uint16_t>(channels_));
  put_le(header, sample_rate_);
  // For example, 48000 Hz × 2 channels × 4 bytes gives 384000.
  put_le(header, sample_rate_ * channels_ * 4);  // bytes per second
  put_le(header, static_cast<std::uint16_t>(channels_ * 4));
  put_le(header, std::uint16_t{32});
  put_le(header, std::uint16_t{0});  // no extension
  header += "fact";
  put_le(header, std::uint32_t{4});
  // The fact chunk holds frames; the max with 1 avoids dividing by zero when channels is 0.
  put_le(header,
         static_cast<std::uint32_t>(samples_written_ / std::max<std::uint32_t>(channels_, 1)));
  header += "data";
  put_le(header, data);
  std::fseek(file_.get(), 0, SEEK_SET);
  std::fwrite(header.data(), 1, header.size(), file_.get());
}

}  // namespace orvane
