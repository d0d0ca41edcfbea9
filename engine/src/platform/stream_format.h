// The one sample format the layer's streams exchange with the platform.
#pragma once

#include <cstdint>

#include "platform/core_audio_types.h"

namespace orvane {

// Linear PCM, 32-bit IEEE float, packed, interleaved, one frame per packet.
constexpr AudioStreamBasicDescription float32_interleaved_format(double sample_rate,
                                                                 std::uint32_t channels) {
  AudioStreamBasicDescription format{};
  format.mSampleRate = sample_rate;
  format.mFormatID = kAudioFormatLinearPCM;
  format.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
  format.mBytesPerPacket = 4 * channels;
  format.mFramesPerPacket = 1;
  format.mBytesPerFrame = 4 * channels;
  format.mChannelsPerFrame = channels;
  format.mBitsPerChannel = 32;
  return format;
}

// Whether buffers in `format` are interleaved native 32-bit floats.
constexpr bool is_float32_interleaved(const AudioStreamBasicDescription& format) {
  return format.mFormatID == kAudioFormatLinearPCM &&
         (format.mFormatFlags & kAudioFormatFlagIsFloat) != 0 &&
         (format.mFormatFlags & (kAudioFormatFlagIsNonInterleaved | kAudioFormatFlagIsBigEndian)) ==
             0 &&
         format.mBitsPerChannel == 32 && format.mChannelsPerFrame > 0 &&
         format.mBytesPerFrame == 4 * format.mChannelsPerFrame && format.mSampleRate > 0;
}

}  // namespace orvane
