// Capture and playback openers: options in, a validated configuration on a
// resolved device out (and, for vadMode "silero", the detector). They open
// no stream. Stateless; safe on any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "device/device_selector.h"
#include "js_error.h"
#include "option_records.h"
#include "platform/core_audio_types.h"
#include "sample_format.h"
#include "vad/silero_vad.h"

namespace orvane {

struct CaptureConfig {
  DeviceSelector device_selector;
  std::uint32_t sample_rate = 0;
  std::uint32_t frames_per_buffer = 0;
  std::uint16_t channels = 0;
  AudioDeviceID audio_device_id = 0;
};

struct OpenedCapture {
  CaptureConfig config;
  std::optional<SileroVad> vad;
  std::uint32_t frames_per_buffer = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::Int16;
};

struct OutputConfig {
  DeviceSelector device_selector;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  AudioDeviceID audio_device_id = 0;
};

struct OpenedOutput {
  OutputConfig config;
  SampleFormat format = SampleFormat::Int16;
};

// Checks in a fixed order (format, device form, rate, channels, frames per
// buffer, device resolution, modelPath, detector); the first failure is the
// only one reported.
std::expected<OpenedCapture, JsError> open_capture(std::optional<OrvaneOptions> options);
std::expected<OpenedOutput, JsError> open_output(std::optional<OrvaneOutputOptions> options);

JsError model_path_required_error();

}  // namespace orvane
