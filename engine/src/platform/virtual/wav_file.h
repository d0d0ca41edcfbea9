// WAV files of the virtual devices: the sources that input devices play and
// the recordings that output devices make.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace orvane {

// Interleaved samples of a WAV file as floats: 16-bit PCM as v / 32768,
// 32-bit IEEE float as it is.
struct WavAudio {
  std::uint32_t channels = 1;
  std::uint32_t sample_rate = 0;
  std::vector<float> samples;

  std::size_t frames() const { return samples.size() / channels; }
};

// Reads a 16-bit PCM or 32-bit float WAV file; the error names what is wrong.
std::expected<WavAudio, std::string> read_wav(const std::string& path);

// Writes a 32-bit float WAV. The header's sizes are brought up to date at
// every flush and when the recorder is closed, so the file is complete and
// readable once the recorder is gone.
class WavRecorder {
 public:
  static std::expected<WavRecorder, std::string> create(const std::string& path,
                                                        std::uint32_t channels,
                                                        std::uint32_t sample_rate);

  WavRecorder(WavRecorder&&) noexcept = default;
  WavRecorder& operator=(WavRecorder&&) noexcept = default;
  ~WavRecorder();

  // Buffered; allocates nothing.
  void write(const float* samples, std::size_t count);
  void flush();

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  WavRecorder(std::unique_ptr<std::FILE, Closer> file, std::uint32_t channels,
              std::uint32_t sample_rate);
  void write_header();

  std::unique_ptr<std::FILE, Closer> file_;
  std::unique_ptr<char[]> buffer_;  // the stream's buffer, set once at creation
  std::uint32_t channels_;
  std::uint32_t sample_rate_;
  std::uint64_t samples_written_ = 0;
};

}  // namespace orvane
