// What an input device captures: its scenario source played from the
// beginning, frame after frame, at the stream's rate.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/virtual/scenario.h"
#include "platform/virtual/wav_file.h"

namespace orvane {

class SourcePlayer {
 public:
  // `wav` holds the decoded file of a WAV source (null for the others).
  SourcePlayer(const InputSource& source, std::shared_ptr<const WavAudio> wav, double sample_rate);

  // Writes `frames` interleaved frames of `channels` samples and moves on.
  // A mono file is copied to every channel; a wider one gives channel c its
  // channel c modulo its width. Allocates nothing.
  void fill(float* out, std::uint32_t frames, std::uint32_t channels);

 private:
  InputSource source_;
  std::shared_ptr<const WavAudio> wav_;
  double sample_rate_;
  std::uint64_t position_ = 0;  // frames played so far (sine) or the next file frame (WAV)
};

}  // namespace orvane
