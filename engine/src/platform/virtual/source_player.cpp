/*
 * Produces the samples an input unit captures. The player keeps its own copy of the source, shares
 * the decoded WAV data, and keeps one frame position that carries over between fill calls, so
 * consecutive buffers continue the tone or file. Silence, and a WAV source with no frames, give
 * zeros.
 */
#include "platform/virtual/source_player.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvane {

SourcePlayer::SourcePlayer(const InputSource& source, std::shared_ptr<const WavAudio> wav,
                           double sample_rate)
    : source_(source), wav_(std::move(wav)), sample_rate_(sample_rate) {}

void SourcePlayer::fill(float* out, std::uint32_t frames, std::uint32_t channels) {
  const std::size_t count = std::size_t(frames) * channels;
  if (const auto* sine = std::get_if<SineSource>(&source_)) {
    // Radians per frame. For example, 440 Hz at 48000 Hz gives about 0.0576, and every channel of
    // a frame gets the same sample.
    const double step = 2 * std::numbers::pi * sine->hz / sample_rate_;
    for (std::uint32_t f = 0; f < frames; ++f) {
      const auto value = static_cast<float>(sine->amplitude * std::sin(step * double(position_++)));
      std::fill_n(out + std::size_t(f) * channels, channels, value);
    }
    return;
  }
  const auto* file = std::get_if<WavSource>(&source_);
  if (file == nullptr || !wav_ || wav_->frames() == 0) {
    std::fill_n(out, count, 0.0f);
    return;
  }
  const std::size_t length = wav_->frames();
  const std::uint32_t width = wav_->channels;
  for (std::uint32_t f = 0; f < frames; ++f) {
    float* frame = out + std::size_t(f) * channels;
    // A finished non-looping file zeros the rest of the buffer. The position stays at the end, so
    // every later buffer is silent.
    if (position_ >= length) {
      if (!file->loop) {
        std::fill(frame, out + count, 0.0f);
        return;
      }
      position_ = 0;
    }
    const float* source = wav_->samples.data() + position_ * width;
    // A stereo file on four channels gives 0, 1, 0, 1.
    for (std::uint32_t c = 0; c < channels; ++c) frame[c] = source[c % width];
    ++position_;
  }
}

}  // namespace orvane
