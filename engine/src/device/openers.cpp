/*
 * Validates capture and playback options and, on success, returns a configuration holding the
 * resolved device. Both directions share check_common for format, device form, rate and channels.
 * Capture also checks frames per buffer and, in silero mode, creates the detector after the device
 * is resolved. The first failure is returned as a JsError, with engine errors converted through
 * engine_error_to_js.
 */
#include "device/openers.h"

#include "device/resolve_device.h"
#include "error.h"

namespace orvane {

namespace {

// Defaults for omitted fields: 16000 Hz mono with 1600 frames per buffer, which is 0.1 s per
// buffer at the default rate.
constexpr std::uint32_t kDefaultSampleRate = 16000;
constexpr std::uint32_t kDefaultChannels = 1;
constexpr std::uint32_t kDefaultFramesPerBuffer = 1600;
constexpr float kVadThreshold = 0.5f;

std::expected<SampleFormat, JsError> parse_format(const std::optional<std::string>& format) {
  // A missing format means int16; any other text, including "Int16", is an error.
  if (!format || *format == "int16") return SampleFormat::Int16;
  if (*format == "float32") return SampleFormat::Float32;
  return std::unexpected(JsError::make(Status::InvalidArg, "format must be 'int16' or 'float32'"));
}

// What both directions check before the device is resolved.
struct CommonChecks {
  SampleFormat format;
  DeviceSelector selector;
  std::uint32_t sample_rate;
  std::uint16_t channels;
};

std::expected<CommonChecks, JsError> check_common(const std::optional<std::string>& format_text,
                                                  const std::optional<JsonValue>& device,
                                                  std::optional<std::uint32_t> sample_rate_option,
                                                  std::optional<std::uint32_t> channels_option) {
  auto format = parse_format(format_text);
  if (!format) return std::unexpected(format.error());
  auto selector = parse_device_option(device);
  if (!selector) return std::unexpected(selector.error());
  const std::uint32_t sample_rate = sample_rate_option.value_or(kDefaultSampleRate);
  // The range is inclusive: 1000 and 384000 pass, while 999 and 384001 fail.
  if (sample_rate < 1000 || sample_rate > 384000) {
    return std::unexpected(engine_error_to_js(EngineError::InvalidSampleRate{}));
  }
  const std::uint32_t channels = channels_option.value_or(kDefaultChannels);
  if (channels < 1 || channels > 32) {
    return std::unexpected(engine_error_to_js(EngineError::InvalidChannels{}));
  }
  // The narrowing cast keeps the value, since channels was just checked to be at most 32.
  return CommonChecks{*format, std::move(*selector), sample_rate,
                      static_cast<std::uint16_t>(channels)};
}

}  // namespace

JsError model_path_required_error() {
  return JsError::make(Status::InvalidArg, "modelPath is required when vadMode is 'silero'");
}

std::expected<OpenedCapture, JsError> open_capture(std::optional<OrvaneOptions> options_or_none) {
  // A missing options object behaves like one in which every field is absent.
  OrvaneOptions options = std::move(options_or_none).value_or(OrvaneOptions{});
  auto common = check_common(options.format, options.device, options.sample_rate, options.channels);
  if (!common) return std::unexpected(common.error());
  const std::uint32_t frames_per_buffer =
      options.frames_per_buffer.value_or(kDefaultFramesPerBuffer);
  // The range is inclusive, from 64 to 65536 frames.
  if (frames_per_buffer < 64 || frames_per_buffer > 65536) {
    return std::unexpected(engine_error_to_js(EngineError::InvalidFramesPerBuffer{}));
  }
  // Resolution reads the platform's device list, and it comes only after every check that reads
  // just the options.
  auto device = resolve_device(common->selector, Direction::Input);
  if (!device) return std::unexpected(engine_error_to_js(std::move(device.error())));

  CaptureConfig config{std::move(common->selector), common->sample_rate, frames_per_buffer,
                       common->channels, *device};
  std::optional<SileroVad> vad;
  // Any vadMode other than "silero" creates no detector and raises no error.
  if (options.vad_mode == "silero") {
    if (!options.model_path) return std::unexpected(model_path_required_error());
    // The detector takes the checked sample rate and the fixed 0.5 threshold; the model path is
    // moved out of the local options copy.
    auto created =
        create_silero_vad(SileroConfig{std::move(*options.model_path), options.ort_library_path,
                                       common->sample_rate, kVadThreshold});
    if (!created) return std::unexpected(engine_error_to_js(std::move(created.error())));
    vad.emplace(std::move(*created));
  }
  return OpenedCapture{std::move(config), std::move(vad), frames_per_buffer, common->channels,
                       common->format};
}

std::expected<OpenedOutput, JsError> open_output(
    std::optional<OrvaneOutputOptions> options_or_none) {
  OrvaneOutputOptions options = std::move(options_or_none).value_or(OrvaneOutputOptions{});
  auto common = check_common(options.format, options.device, options.sample_rate, options.channels);
  if (!common) return std::unexpected(common.error());
  // Output has no frames-per-buffer or detector step, so only device resolution follows the common
  // checks.
  auto device = resolve_device(common->selector, Direction::Output);
  if (!device) return std::unexpected(engine_error_to_js(std::move(device.error())));
  return OpenedOutput{
      OutputConfig{std::move(common->selector), common->sample_rate, common->channels, *device},
      common->format};
}

}  // namespace orvane
